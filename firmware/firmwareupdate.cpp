#include "firmware/firmwareupdate.h"

#include "firmware/firmwarefile.h"
#include "firmware/otaflash.h"
#include "firmware/otaprotocol.h"

FirmwareUpdate::FirmwareUpdate(QObject *parent)
    : QObject(parent)
{
}

FirmwareUpdate::~FirmwareUpdate()
{
    interrupt();
}

bool FirmwareUpdate::queryBootInfo()
{
    bootInfoKnown = OTAFlash::queryBootInfo(&info);
    return bootInfoKnown;
}

bool FirmwareUpdate::refuse(const QString &status, const QString &detail)
{
    refusal.status = status;
    refusal.detail = detail;
    state = State::Idle;
    return false;
}

bool FirmwareUpdate::checkFile(const QString &path)
{
    // One update per object: what started stays as it is.
    if (state == State::Running || state == State::Finished)
        return false;
    checked = Plan();
    refusal = {};

    FirmwareFile firmware;
    Ota::Refusal fault;
    if (!Ota::loadFirmware(path, &firmware, &fault))
        return refuse(fault.status, fault.detail);
    checked.fileName = path;

    // Without the boot information only the file itself could be checked;
    // the transfer checks the slot against "flashinit" before any chunk.
    if (bootInfoKnown) {
        Ota::Target target;
        if (!Ota::evaluateBootRecord(info, &target, &fault, false))
            return refuse(fault.status, fault.detail);
        const FirmwareImage *image = Ota::imageForTarget(firmware, path, target, &fault);
        if (!image)
            return refuse(fault.status, fault.detail);
        checked.targetKnown = true;
        checked.targetSlot = target.slot;
        checked.targetAddress = target.address;
        checked.slotSize = target.slotSize;
        checked.imageSize = quint32(image->data.size());
        checked.imageCrc = image->header.crc;
    }
    state = State::Checked;
    return true;
}

bool FirmwareUpdate::start()
{
    if (state != State::Checked)
        return false;
    flash = std::make_unique<OTAFlash>();
    // The transfer object is the context of both connections: a result still
    // queued when it is deleted (after an interruption) goes with it and
    // can never reach a deleted object.
    OTAFlash *transfer = flash.get();
    connect(transfer, &OTAFlash::progressChanged, transfer,
            [this](int flashaddr, int size) { emit progressChanged(flashaddr, size); });
    connect(transfer, &OTAFlash::statusUpdated, transfer, [this](bool, const QString &) { finish(); });
    state = State::Running;
    transfer->startFlash(checked.fileName);
    return true;
}

void FirmwareUpdate::interrupt()
{
    if (state != State::Running)
        return;
    flash->requestInterruption();
    finish();
}

void FirmwareUpdate::finish()
{
    if (state != State::Running)
        return;
    // The result is emitted just before run() returns; once the thread is
    // over, its outcome can be read.
    flash->wait();
    state = State::Finished;
    const OTAFlash::Result result = flash->result();
    emit finished(result.success, result.status, result.detail);
}

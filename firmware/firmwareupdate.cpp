#include "firmwareupdate.h"

#include "otaflash.h"
#include "updatetexts.h"

FirmwareUpdate::FirmwareUpdate(QObject *parent)
    : QObject(parent)
{}

FirmwareUpdate::~FirmwareUpdate()
{
    interrupt();
}

void FirmwareUpdate::startBootQuery(const BootQuery::Policy &policy)
{
    if (bootQuery)
        return;
    bootQuery = std::make_unique<BootQuery>(policy);
    connect(bootQuery.get(), &BootQuery::finished, this, [this] {
        bootAnswer = bootQuery->result();
        // This runs inside the query's own signal: it goes once that returned.
        bootQuery.release()->deleteLater();
        emit bootQueryFinished();
    });
    bootQuery->start();
}

bool FirmwareUpdate::refuse(const Ota::Refusal &fault)
{
    refusal = fault;
    state = State::Idle;
    return false;
}

bool FirmwareUpdate::readFile(const QString &path)
{
    // One update per object: what started stays as it is.
    if (state == State::Running || state == State::Finished)
        return false;
    checked = Plan();
    refusal = {};
    firmware = FirmwareFile();

    Ota::Refusal fault;
    if (!Ota::loadFirmware(path, &firmware, &fault))
        return refuse(fault);
    checked.fileName = path;
    state = State::Read;
    return true;
}

bool FirmwareUpdate::checkTarget()
{
    if (state != State::Read && state != State::Checked)
        return false;
    // Without the boot information only the file itself could be checked;
    // the transfer checks the slot against "flashinit" before any chunk.
    if (hasBootInfo()) {
        Ota::Target target;
        Ota::Refusal fault;
        if (!Ota::evaluateBootRecord(bootInfo(), &target, &fault, false))
            return refuse(fault);
        const FirmwareImage *image = Ota::imageForTarget(firmware, checked.fileName, target, &fault);
        if (!image)
            return refuse(fault);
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

bool FirmwareUpdate::checkFile(const QString &path)
{
    return readFile(path) && checkTarget();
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
    // Exactly the bytes that were checked go out; the file is not read again.
    transfer->startFlash(firmware, checked.fileName);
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
    QString detail = result.detail;
    // What the result means for the logger, in the same words everywhere.
    int runningSlot = -1;
    if (result.targetKnown)
        runningSlot = int(result.runningSlot);
    else if (hasBootInfo())
        runningSlot = bootInfo().currentRom;
    QString consequence;
    if (result.success)
        consequence = UpdateTexts::writtenDetail(result.target.slot, result.target.address, result.imageBytes);
    else if (result.sentBytes < 0)
        consequence = UpdateTexts::nothingWrittenDetail(runningSlot);
    else
        consequence = UpdateTexts::stoppedDetail(result.sentBytes, result.imageBytes, runningSlot);
    detail = detail.isEmpty() ? consequence : detail + QLatin1Char('\n') + consequence;
    emit finished(result.success, result.status, detail);
}

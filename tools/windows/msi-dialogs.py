#!/usr/bin/env python3
"""msi-dialogs.py MSI: adds the installer's dialogs to an installer wixl made.

wixl writes no user interface, so a double-clicked installer would run
without a word. This adds Windows Installer's dialog tables (Dialog, Control,
ControlEvent, EventMapping, ControlCondition, TextStyle) and their places in
the InstallUISequence with msitools' msibuild:

  WelcomeDlg      before a first install: what is installed where; Install, Cancel
  MaintenanceDlg  the installer started again while it is installed: Remove, Cancel
  ProgressDlg     while files are installed or removed, with a progress bar
  CancelDlg       Cancel during the progress: stop or go on
  ExitDlg         installed (or removed): Finish
  UserExitDlg     cancelled: nothing was changed
  FatalErrorDlg   ended by an error: nothing was changed

A silent run (msiexec /qn) skips the InstallUISequence and so every dialog.
It also moves the action that fills in ARPINSTALLLOCATION (the folder Apps
and Features shows) before the product is registered: wixl puts custom
actions at the end of the sequence.
"""
import os
import subprocess
import sys
import tempfile

# Dialog units; the usual installer dialog size.
W, H = 370, 270
BUTTONS_Y, BUTTON_W, BUTTON_H = 243, 56, 17

# Control attributes.
VISIBLE, ENABLED, TRANSPARENT, NOPREFIX = 1, 2, 65536, 131072
PROGRESS95 = 65536
ELEVATION_SHIELD = 8388608  # the Install button of a per-machine install
TEXT = VISIBLE | ENABLED | TRANSPARENT | NOPREFIX
HIDDEN_TEXT = ENABLED | TRANSPARENT | NOPREFIX  # shown by a ControlCondition
BUTTON = VISIBLE | ENABLED

TITLE = "{\\KavelTitle}"
DIALOG_TITLE = "[ProductName] Setup"


def text(dialog, name, y, height, value, attributes=TEXT):
    return [dialog, name, "Text", 20, y, W - 40, height, attributes, "", value, "", ""]


def button(dialog, name, x, label, following, attributes=BUTTON, width=BUTTON_W, y=BUTTONS_Y):
    return [dialog, name, "PushButton", x, y, width, BUTTON_H, attributes, "", label, following, ""]


def line(dialog):
    return [dialog, "BottomLine", "Line", 0, BUTTONS_Y - 9, W, 0, VISIBLE, "", "", "", ""]


# Dialog, HCentering, VCentering, Width, Height, Attributes, Title,
# Control_First, Control_Default, Control_Cancel. Attributes: 1 visible,
# 2 modal; the progress dialog is modeless, so the installation runs behind it.
DIALOGS = [
    ["WelcomeDlg", 50, 50, W, H, 3, DIALOG_TITLE, "Install", "Install", "Cancel"],
    # Removing takes a click on Remove; Enter and Esc leave it installed.
    ["MaintenanceDlg", 50, 50, W, H, 3, DIALOG_TITLE, "Cancel", "Cancel", "Cancel"],
    ["ProgressDlg", 50, 50, W, H, 1, DIALOG_TITLE, "Cancel", "Cancel", "Cancel"],
    ["CancelDlg", 50, 50, 260, 85, 3, DIALOG_TITLE, "No", "No", "No"],
    ["ExitDlg", 50, 50, W, H, 3, DIALOG_TITLE, "Finish", "Finish", "Finish"],
    ["UserExitDlg", 50, 50, W, H, 3, DIALOG_TITLE, "Finish", "Finish", "Finish"],
    ["FatalErrorDlg", 50, 50, W, H, 3, DIALOG_TITLE, "Finish", "Finish", "Finish"],
]

# Dialog_, Control, Type, X, Y, Width, Height, Attributes, Property, Text,
# Control_Next, Help.
CONTROLS = [
    text("WelcomeDlg", "Title", 20, 24, TITLE + "Install [ProductName] [ProductVersion]"),
    text("WelcomeDlg", "Intro", 56, 30,
         "[ProductName] records the NT bus data of a KAVEL NT Logger and updates its firmware. "
         "Setup installs it for every user of this computer into this folder:"),
    text("WelcomeDlg", "Folder", 90, 15, "[INSTALLDIR]"),
    text("WelcomeDlg", "Menu", 112, 45,
         "It adds [ProductName] to the Start menu. Recordings go to your Documents folder unless "
         "you choose another. The licences of the software it includes are in "
         "THIRD-PARTY-NOTICES.txt in that folder."),
    text("WelcomeDlg", "Go", 165, 30,
         "Click Install to install it (Windows asks for an administrator's permission), or "
         "Cancel to leave without changes."),
    line("WelcomeDlg"),
    button("WelcomeDlg", "Install", W - 2 * BUTTON_W - 22, "&Install", "Cancel", BUTTON | ELEVATION_SHIELD),
    button("WelcomeDlg", "Cancel", W - BUTTON_W - 10, "Cancel", "Install"),

    text("MaintenanceDlg", "Title", 20, 24, TITLE + "[ProductName] is installed"),
    text("MaintenanceDlg", "Info", 56, 45,
         "[ProductName] [ProductVersion] is installed on this computer. Click Remove to remove it "
         "(your recordings are kept), or Cancel to leave it as it is. Start it from the Start "
         "menu."),
    line("MaintenanceDlg"),
    button("MaintenanceDlg", "Remove", W - 2 * BUTTON_W - 22, "&Remove", "Cancel", BUTTON | ELEVATION_SHIELD),
    button("MaintenanceDlg", "Cancel", W - BUTTON_W - 10, "Cancel", "Remove"),

    text("ProgressDlg", "TitleInstall", 20, 24, TITLE + "Installing [ProductName]", HIDDEN_TEXT),
    text("ProgressDlg", "TitleRemove", 20, 24, TITLE + "Removing [ProductName]", HIDDEN_TEXT),
    text("ProgressDlg", "Wait", 56, 15, "Please wait; this takes a moment."),
    text("ProgressDlg", "ActionText", 90, 15, ""),
    ["ProgressDlg", "ProgressBar", "ProgressBar", 20, 110, W - 40, 12, VISIBLE | PROGRESS95, "",
     "Progress", "", ""],
    line("ProgressDlg"),
    button("ProgressDlg", "Cancel", W - BUTTON_W - 10, "Cancel", ""),

    ["CancelDlg", "Question", "Text", 15, 15, 230, 30, TEXT, "",
     "Do you want to stop the setup of [ProductName]? Nothing is changed then.", "", ""],
    button("CancelDlg", "Yes", 72, "&Yes", "No", y=55),
    button("CancelDlg", "No", 136, "&No", "Yes", y=55),

    text("ExitDlg", "TitleInstall", 20, 24, TITLE + "[ProductName] is installed", HIDDEN_TEXT),
    text("ExitDlg", "TextInstall", 56, 45,
         "Start it from the Start menu: [ProductName]. Join the logger's Wi-Fi network "
         "\"KAVEL NT Logger\" first; the window connects by itself.", HIDDEN_TEXT),
    text("ExitDlg", "TitleRemove", 20, 24, TITLE + "[ProductName] is removed", HIDDEN_TEXT),
    text("ExitDlg", "TextRemove", 56, 30,
         "[ProductName] was removed from this computer. Your recordings are kept.", HIDDEN_TEXT),
    line("ExitDlg"),
    button("ExitDlg", "Finish", W - BUTTON_W - 10, "&Finish", ""),

    text("UserExitDlg", "Title", 20, 24, TITLE + "Setup was cancelled"),
    text("UserExitDlg", "Info", 56, 30, "Nothing was changed on this computer."),
    line("UserExitDlg"),
    button("UserExitDlg", "Finish", W - BUTTON_W - 10, "&Finish", ""),

    text("FatalErrorDlg", "Title", 20, 24, TITLE + "Setup ended because of an error"),
    text("FatalErrorDlg", "Info", 56, 30,
         "Setup could not finish, so nothing was changed on this computer."),
    line("FatalErrorDlg"),
    button("FatalErrorDlg", "Finish", W - BUTTON_W - 10, "&Finish", ""),
]

# Dialog_, Control_, Event, Argument, Condition, Ordering.
CONTROL_EVENTS = [
    ["WelcomeDlg", "Install", "EndDialog", "Return", "1", 1],
    ["WelcomeDlg", "Cancel", "EndDialog", "Exit", "1", 1],
    ["MaintenanceDlg", "Remove", "[REMOVE]", "ALL", "1", 1],
    ["MaintenanceDlg", "Remove", "EndDialog", "Return", "1", 2],
    ["MaintenanceDlg", "Cancel", "EndDialog", "Exit", "1", 1],
    ["ProgressDlg", "Cancel", "SpawnDialog", "CancelDlg", "1", 1],
    ["CancelDlg", "Yes", "EndDialog", "Exit", "1", 1],
    ["CancelDlg", "No", "EndDialog", "Return", "1", 1],
    ["ExitDlg", "Finish", "EndDialog", "Return", "1", 1],
    ["UserExitDlg", "Finish", "EndDialog", "Exit", "1", 1],
    ["FatalErrorDlg", "Finish", "EndDialog", "Exit", "1", 1],
]

# Dialog_, Control_, Event, Attribute: what the installer reports while it works.
EVENT_MAPPINGS = [
    ["ProgressDlg", "ActionText", "ActionText", "Text"],
    ["ProgressDlg", "ProgressBar", "SetProgress", "Progress"],
]

# Dialog_, Control_, Action, Condition: the texts of an install or a removal.
CONTROL_CONDITIONS = [
    ["ProgressDlg", "TitleInstall", "Show", 'REMOVE <> "ALL"'],
    ["ProgressDlg", "TitleRemove", "Show", 'REMOVE = "ALL"'],
    ["ExitDlg", "TitleInstall", "Show", 'REMOVE <> "ALL"'],
    ["ExitDlg", "TextInstall", "Show", 'REMOVE <> "ALL"'],
    ["ExitDlg", "TitleRemove", "Show", 'REMOVE = "ALL"'],
    ["ExitDlg", "TextRemove", "Show", 'REMOVE = "ALL"'],
]

# TextStyle, FaceName, Size, Color, StyleBits (1 bold).
TEXT_STYLES = [
    ["KavelText", "Tahoma", 8, "", 0],
    ["KavelTitle", "Tahoma", 12, "", 1],
]

# name, column definitions, column types, primary keys, rows
TABLES = [
    ("Dialog", ["Dialog", "HCentering", "VCentering", "Width", "Height", "Attributes", "Title",
                "Control_First", "Control_Default", "Control_Cancel"],
     ["s72", "i2", "i2", "i2", "i2", "I4", "L128", "s50", "S50", "S50"], ["Dialog"], DIALOGS),
    ("Control", ["Dialog_", "Control", "Type", "X", "Y", "Width", "Height", "Attributes", "Property",
                 "Text", "Control_Next", "Help"],
     ["s72", "s50", "s20", "i2", "i2", "i2", "i2", "I4", "S72", "L0", "S50", "L50"],
     ["Dialog_", "Control"], CONTROLS),
    ("ControlEvent", ["Dialog_", "Control_", "Event", "Argument", "Condition", "Ordering"],
     ["s72", "s50", "s50", "s255", "S255", "I2"], ["Dialog_", "Control_", "Event", "Argument", "Condition"],
     CONTROL_EVENTS),
    ("EventMapping", ["Dialog_", "Control_", "Event", "Attribute"], ["s72", "s50", "s50", "s50"],
     ["Dialog_", "Control_", "Event"], EVENT_MAPPINGS),
    ("ControlCondition", ["Dialog_", "Control_", "Action", "Condition"], ["s72", "s50", "s50", "s255"],
     ["Dialog_", "Control_", "Action", "Condition"], CONTROL_CONDITIONS),
    ("TextStyle", ["TextStyle", "FaceName", "Size", "Color", "StyleBits"], ["s72", "s32", "i2", "I4", "I2"],
     ["TextStyle"], TEXT_STYLES),
]

# Action, Condition, Sequence: after costing (so [INSTALLDIR] is known),
# before ExecuteAction (1300); negative numbers are the end dialogs.
UI_SEQUENCE = [
    ["MaintenanceDlg", 'Installed AND NOT REMOVE AND NOT RESUME', 1250],
    ["WelcomeDlg", "NOT Installed", 1251],
    ["ProgressDlg", "", 1299],
    ["ExitDlg", "", -1],
    ["UserExitDlg", "", -2],
    ["FatalErrorDlg", "", -3],
]
PROPERTIES = [["DefaultUIFont", "KavelText"]]


def idt(name, columns, types, keys, rows):
    lines = ["\t".join(columns), "\t".join(types), "\t".join([name] + keys)]
    for row in rows:
        assert len(row) == len(columns), (name, row)
        lines.append("\t".join(str(v) for v in row))
    return "\r\n".join(lines) + "\r\n"


def sql_text(value):
    return "'" + str(value).replace("'", "''") + "'"


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[0], file=sys.stderr)
        return 2
    msi = argv[1]
    arguments = ["msibuild", msi]
    with tempfile.TemporaryDirectory() as work:
        for name, columns, types, keys, rows in TABLES:
            path = os.path.join(work, name + ".idt")
            with open(path, "w", encoding="ascii", newline="") as f:
                f.write(idt(name, columns, types, keys, rows))
            arguments += ["-i", path]
        for action, condition, sequence in UI_SEQUENCE:
            arguments += ["-q", "INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES "
                                f"({sql_text(action)}, {sql_text(condition)}, {sequence})"]
        for name, value in PROPERTIES:
            arguments += ["-q", f"INSERT INTO Property (Property, Value) VALUES ({sql_text(name)}, {sql_text(value)})"]
        # Right after CostFinalize, before RegisterProduct writes the entry.
        arguments += ["-q", "UPDATE InstallExecuteSequence SET Sequence = 1001 WHERE Action = 'SetInstallLocation'"]
        result = subprocess.run(arguments, capture_output=True, text=True)
        if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
            sys.stderr.write(result.stdout + result.stderr)
            print(f"msi-dialogs: msibuild could not add the dialogs to {msi}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

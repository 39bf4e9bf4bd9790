#pragma once

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QWidget;

// The fixed form of the main window: absolute geometry (app/formgeometry.h),
// no layouts. Plain pointers; every widget belongs to the window through Qt's
// parent tree. The object names are those of the original form and stay.
struct MainWindowUi
{
    QWidget *centralWidget = nullptr;
    QPushButton *b_firmware = nullptr;
    QRadioButton *rb_raw = nullptr;
    QRadioButton *rb_log = nullptr;
    QLineEdit *l_file = nullptr; // the recording's file name (a line edit, not a label)
    QLabel *label_2 = nullptr;   // the caption "Log File:" above l_file
    QPushButton *b_browse = nullptr;
    QPushButton *b_start = nullptr; // Start, and Stop while a recording runs
    QLabel *l_status = nullptr;     // the logger's connection state (rich text)
    QLabel *label = nullptr;        // the KAVEL logo
    QPushButton *b_url = nullptr;   // the maker's web page
    QStatusBar *statusBar = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

#pragma once

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QWidget;

// The fixed form of the main window: absolute geometry, no layouts. Plain
// pointers; every widget belongs to the window through Qt's parent tree.
struct MainWindowUi
{
    QWidget *centralWidget = nullptr;
    QPushButton *b_firmware = nullptr;
    QRadioButton *rb_raw = nullptr;
    QRadioButton *rb_log = nullptr;
    QLineEdit *l_file = nullptr;
    QLabel *label_2 = nullptr;
    QPushButton *b_browse = nullptr;
    QPushButton *b_start = nullptr;
    QLabel *l_status = nullptr;
    QLabel *label = nullptr;
    QPushButton *b_url = nullptr;
    QStatusBar *statusBar = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

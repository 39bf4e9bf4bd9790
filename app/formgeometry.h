#pragma once

#include <QRect>
#include <QSize>

#include <cstring>

// The main window's designed geometry: the window's size and each widget's
// rectangle, in pixels at the font dpi the form was laid out for. The form
// (MainWindowUi) places its widgets from this table, grown for larger text;
// the tests check the placed form against the same table.
namespace FormGeometry {

constexpr int designDpi = 96;

constexpr QSize windowSize(449, 285);

struct WidgetRect
{
    const char *objectName;
    QRect designed;
};

// Every widget of the window's central area, by its object name.
inline constexpr WidgetRect widgets[] = {
    {"b_firmware", QRect(320, 240, 121, 21)}, {"rb_raw", QRect(10, 30, 181, 23)},
    {"rb_log", QRect(10, 10, 291, 23)},       {"l_file", QRect(20, 90, 291, 34)},
    {"label_2", QRect(20, 70, 59, 18)},       {"b_browse", QRect(320, 90, 94, 32)},
    {"b_start", QRect(20, 140, 94, 32)},      {"l_status", QRect(20, 190, 401, 51)},
    {"label", QRect(330, 10, 101, 41)},       {"b_url", QRect(320, 50, 121, 21)},
};

// The designed rectangle of the widget with that object name (an empty one
// for a name the table does not hold).
inline QRect designed(const char *objectName)
{
    for (const WidgetRect &widget : widgets) {
        if (std::strcmp(widget.objectName, objectName) == 0)
            return widget.designed;
    }
    return {};
}

} // namespace FormGeometry

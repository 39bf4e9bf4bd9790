#pragma once

// The standard streams the tool starts with. A descriptor among 0 to 2 that
// was closed by whoever started the tool (`kavel-ntlog ... >&-`) would be
// the number the next file or pipe the tool opens gets, so that messages or
// the name of a recording would land in it. Called first thing in main(),
// before anything is opened, it opens each closed one on the null device.
// The platform's part is in standardstreams_<platform>.cpp.
namespace standardstreams {

// Which of the three were closed and are now on the null device.
struct Reopened
{
    bool input = false;
    bool output = false;
    bool error = false;
};

Reopened openClosedOnNullDevice();

} // namespace standardstreams

#pragma once

#include <QString>

// The maker's web address, shown in short form on the web address button.
// The host stays under the reserved "example" domain so that the button never
// sends anyone to an unrelated site, and short enough for the 121-pixel
// button in the wider fonts of Linux desktops.
inline constexpr char makerWebAddress[] = "http://kavel.example";
inline constexpr char makerWebHost[] = "kavel.example";
inline constexpr char organisationDomain[] = "kavel.example";

// "KAVEL NT Logger GUI (Build: Mmm dd yyyy hh:mm:ss)" from the compiler's stamps.
QString buildBanner();

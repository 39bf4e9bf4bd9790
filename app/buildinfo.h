#pragma once

#include <QString>

// The maker's web address, shown in short form on the web address button.
inline constexpr char makerWebAddress[] = "http://www.kavel.example";
inline constexpr char makerWebHost[] = "www.kavel.example";
inline constexpr char organisationDomain[] = "kavel.example";

// "KAVEL NT Logger GUI (Build: Mmm dd yyyy hh:mm:ss)" from the compiler's stamps.
QString buildBanner();

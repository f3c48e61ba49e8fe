// The executable's version record. It is compiled into its own ELF section,
// `.note.kembra.version`, so that standard tools read it without running the
// program:
//   readelf -p .note.kembra.version build/midikembra
// The version itself comes from the build (app/Version.h, generated).
#pragma once

#include "app/Settings.h"
#include "app/Version.h"

#define KEMBRA_PRODUCT_NAME "MIDI Kembra"
#define KEMBRA_FILE_DESCRIPTION                                                                   \
    "I built this little program to test some MIDI subroutines and VCL components. The executable " \
    "doesn't need any DLL/support files."

// key=value lines, one string table: language 0x040A, code page 1252.
#define KEMBRA_VERSION_RECORD                                                  \
    "FileVersion=" KEMBRA_FILE_VERSION "\n"                                    \
    "ProductVersion=" KEMBRA_FILE_VERSION "\n"                                 \
    "StringFileInfo=040A04E4\n"                                                \
    "FileDescription=" KEMBRA_FILE_DESCRIPTION "\n"                            \
    "ProductName=" KEMBRA_PRODUCT_NAME "\n"                                    \
    "OriginalFilename=midikembra\n"                                            \
    "Comments=Serves to test MIDI components and classes.\n"                   \
    "LegalCopyright=Copyright (C) " KEMBRA_YEARS " " KEMBRA_MAKER "\n"         \
    "Contact=" KEMBRA_CONTACT_ADDRESS "\n"

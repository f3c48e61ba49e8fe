// The program's few fixed settings, each in one place.
#pragma once

// Where users write with their MIDI problems (the main window shows it, and
// the version record carries it).
#define KEMBRA_CONTACT_ADDRESS "kembra@example.org"

// Who makes the program, and since when: the About dialog and the version
// record name them.
#define KEMBRA_MAKER "the MIDI Kembra developers"
#define KEMBRA_YEARS "1999-2026"

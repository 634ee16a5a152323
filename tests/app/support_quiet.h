// support_quiet.h - keeps window test output readable.
#ifndef SUPPORT_QUIET_H
#define SUPPORT_QUIET_H

// Drops Qt's style-sheet parser warnings about the form's "rgb(r, g, b, a)"
// colours (the form's sheets are kept as they are); every other message passes.
void quietStyleSheetWarnings();

#endif // SUPPORT_QUIET_H

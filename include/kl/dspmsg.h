// The message program (role DispMsgModule) as the printer interface meets it: the
// class of the one top-level window it shows, its title, and the close request.
// Only a window of this class is the message program's; a window of another
// program that happens to carry the same title is left alone.
#pragma once

#define KL_DSPMSG_CLASS "KLDspMsgWindow"
#define KL_DSPMSG_TITLE "KOLVA"
// Sent with both parameters 0: the program closes its window and ends.
#define KL_DSPMSG_CLOSE 0x0401u

// What the status window shows for a status code: the picture class and its
// frames, the message string, the trouble-shooting topic and its help, and the
// string numbers of paper-size and media names. Numbers are string and bitmap ids
// of the monitor's language library.
#pragma once

#include <windows.h>

namespace monplug {

// The window's own codes besides the printer's.
constexpr int kCodeNoAnswer = 0;
constexpr int kCodeWrongModel = 10;
constexpr int kCodeCommError = 100;

// Picture class 1..13 of a code (a failed poll and code 0 give 12 before this).
int PictureClassOf(int code, bool nearEnd);
// The message string of a code.
int MessageStringOf(int code, bool nearEnd);
// The message string replacing one whose text is empty or a single blank, and the
// class that goes with it.
constexpr int kMessageUnknown = 2101;
constexpr int kClassUnknown = 13;
// The frames of a class into frames (at most kMaxFrames): their number (0 for a
// class outside 1..13), with the key of class 11 (the code's consumable bits).
constexpr int kMaxFrames = 6;
int FramesOf(int pictureClass, int code, LONG channelType, int* frames, int* key);
// The trouble-shooting topic 0..7 of a code.
int TroubleTopicOf(int code);
// The text help string of a topic 1..7 (0 for topic 0).
int TopicTextString(int topic);
// The string of a paper-size code's name (its low eight bits) and of a media code's.
int PaperSizeStringOf(int code);
int MediaStringOf(int code);

}  // namespace monplug

#pragma once

#include <cstddef>

// The ways a group of finished files can be made durable before they are
// renamed into place.
enum class TFlushWay {
    // One syncfs of their file system: one flush of the device for the whole
    // group, but it writes and waits for every program's data there too.
    FileSystem,
    // An fdatasync of each file, their writes all started first: only our own
    // data is waited for, but the device's cache is emptied once a file.
    EachFile,
};

// Chooses the way for each group of a batch by what the groups cost a file
// lately. The file system's flush comes first; once its groups cost more
// than twice the least they cost, something else writes to the file system,
// and a group is flushed file by file to compare. Flushing file by file, a
// group now and then tries the file system's flush again, which wins back
// once the other writer stops. A try that loses waits twice as long before
// the next. So a quiet batch never pays for the comparison, and a busy one
// flushes the way that costs least, give or take a try in every few groups.
class TFlushChoice {
public:
    TFlushWay Next();
    // A group of Files flushed the way Way took Seconds.
    void Took(TFlushWay Way, size_t Files, double Seconds);

private:
    struct TCost {
        // Seconds a file, lately (-1 while untried), and the least seen.
        double Recent = -1;
        double Least = -1;
    };
    TCost& CostOf(TFlushWay Way) { return Way == TFlushWay::FileSystem ? System : Each; }

    TCost System;
    TCost Each;
    TFlushWay Current = TFlushWay::FileSystem;
    // Whether the next group compares the other way.
    bool Trying = false;
    size_t GroupsSinceTry = 0;
    size_t GroupsBetween = 4;
};

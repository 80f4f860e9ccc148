#pragma once

// The floors the whole jobs are measured against that no other program
// gives: each a mode of this benchmark's own program, run as a whole process
// beside the job.

#include <string>
#include <vector>

// Reads File once, on Threads threads, each a contiguous share of it with
// pread in pieces of ReadPiece bytes into a page-aligned buffer of its own:
// the fastest way this machine reads a file from its page cache.
int ReadFloor(const std::string& File, int Threads);

// Writes every file Pack holds into Folder on one thread, crash-safe: each
// to a temporary name, renamed over its target, then one syncfs for them all.
int WriteFloor(const std::string& Pack, const std::string& Folder);

// Packs every file of Folder (names and bytes) into Pack, for WriteFloor.
void MakePack(const std::string& Folder, const std::string& Pack);

// The floor's command line: this program, the mode and its arguments.
std::vector<std::string> ReadFloorCommand(const std::string& File, int Threads);
std::vector<std::string> WriteFloorCommand(const std::string& Pack, const std::string& Folder);

// Runs the floor mode argv names, if any: true with Status set.
bool RunFloorMode(int argc, char** argv, int& Status);

/*
 * Describes the command line as constant data: ids, a table of option rows, the help text, and
 * three syntaxes that join the program's name, a synopsis and that table. The reader of the
 * command line matches arguments against the rows and hands the id of a match to TakeOption, which
 * stores the value. An option therefore lives in four places that must change together: its id,
 * its row, its case in TakeOption and its lines in the help. The compiler does not check the help
 * against the rest.
 */
#pragma once

// The options of dravik-convert: the table its command line is read by, and
// its help. What they are read into, and what runs them, is commands/Commands.h.

#include "commands/CommandLine.h"
#include "commands/Messages.h"

// The synopsis a usage error shows; the help adds the fingerprints' forms.
inline constexpr const char* SynopsisText = "Usage: dravik-convert [OPTION]... [--] INPUT OUTPUT\n"
                                            "  or:  dravik-convert [OPTION]... --out-dir DIR [--] INPUT...\n";

// The synopses a usage error of a fingerprint verb shows.
inline constexpr const char* CompareSynopsisText = "Usage: dravik-convert --compare [--diff DIFF.png] [--] A B\n";
// The second line already starts with "  or:  ", so PutOtherForms, which replaces the prefix of
// the first line only, prints two matching lines in the help. A synopsis added to the help in this
// way must also start with "Usage: ".
inline constexpr const char* InfoSynopsisText
    = "Usage: dravik-convert --info [OPTION]... [--] INPUT...\n"
      "  or:  dravik-convert --info --picture OUTPUT [OPTION]... [--] INPUT\n";

// The help's body, without a synopsis of its own because PrintHelp prints those first. The
// compiler joins the pieces into one string, so each line needs its own \n: without it two lines
// of the help would run together. The limits, sizes and exit statuses in it are plain words, not
// taken from the constants of the code, so a change to one of those has to be made here by hand.
// Quotes inside the text are single ones, which need no escaping in a C++ string.
inline constexpr const char* UsageText
    = "Turn the bytes of any file into a black-and-white mosaic saved as a JPEG,\n"
      "the same picture the Dravik Converter window saves, or exactly, as a PNG.\n"
      "\n"
      "  -o, --out-dir DIR  convert every INPUT to DIR/NAME.jpg (NAME.png or\n"
      "                     NAME.npy with --format), NAME being the input's name\n"
      "                     without its last extension; DIR and the folders above\n"
      "                     it are made when missing\n"
      "      --keep-paths   with --out-dir: keep the folders of each INPUT's name\n"
      "                     under DIR (DIR/a/b/NAME.jpg for a/b/NAME), made when\n"
      "                     missing; a leading '/' and every part up to the last\n"
      "                     '..' are dropped, as tar drops them\n"
      "      --format FORMAT  jpeg: the window's JPEG of quality 30; png: the mosaic\n"
      "                     exactly, as a 1-bit grey PNG; npy: the grid of cells\n"
      "                     as a NumPy array, rows x columns bytes, 0 black and\n"
      "                     255 white. Without it an OUTPUT ending in .png (in\n"
      "                     any case) is a PNG, one in .npy an array, any other\n"
      "                     a JPEG\n"
      "      --cells        with the PNG format: one pixel for each 10 x 10 cell\n"
      "      --files-from LIST  also take the inputs LIST names, one a line,\n"
      "                     after those on the command line; '-' reads standard\n"
      "                     input. Read as the work goes: a list of any length\n"
      "                     takes the same memory. Needs --out-dir or --info\n"
      "  -0, --null         names in LIST are separated by NUL bytes, not by line\n"
      "                     ends, so that any name works\n"
      "      --shard K/N    take only the inputs whose name hashes to shard K of N\n"
      "                     (K from 1 to N): the first 8 bytes of the SHA-256 of\n"
      "                     the name as given, big-endian, modulo N, plus 1; so\n"
      "                     each file keeps its shard when the list grows. Needs\n"
      "                     --out-dir or --info\n"
      "  -n, --skip-existing  leave an OUTPUT that already exists as a file alone,\n"
      "                     saying nothing of it, so that a stopped batch can be\n"
      "                     run again for the rest\n"
      "  -j, --jobs N       work on up to N processors (default: all of them): up to\n"
      "                     N files at once, and threads reading ahead for each file\n"
      "                     while there are fewer files than N; messages still\n"
      "                     follow the order of the inputs\n"
      "  -v, --verbose      print one line per file with its size, its picture size\n"
      "                     and how the picture was encoded, on standard output, or\n"
      "                     on standard error when the picture goes to standard\n"
      "                     output or --info writes its lines there; before them\n"
      "                     a line with the threads the run has and why\n"
      "      --compare      compare the mosaics of the files A and B cell by cell, as\n"
      "                     cmp compares bytes: a line when they differ, none when\n"
      "                     every cell is the same\n"
      "      --diff DIFF.png  with --compare: write the difference as a PNG of one\n"
      "                     pixel a cell: white and black where both agree, red\n"
      "                     where only A is black, blue where only B is\n"
      "      --info         write one line of JSON for each INPUT on standard\n"
      "                     output: name, size, width, height, columns, rows,\n"
      "                     black_cells and cells_sha256, the SHA-256 of its cells;\n"
      "                     no picture, unless --out-dir or --picture is given:\n"
      "                     then each picture is written as without --info, and\n"
      "                     the line, with the status and output of --manifest,\n"
      "                     printed once it is saved. An input that fails gets a\n"
      "                     line with its status and error too\n"
      "      --picture OUTPUT  with --info and one INPUT: also save its picture as\n"
      "                     OUTPUT, never standard output, where the JSON goes\n"
      "      --manifest FILE  also write one line of JSON for every INPUT, in their\n"
      "                     order, into FILE ('-' for standard output): its name,\n"
      "                     status (converted, skipped or failed), output, error\n"
      "                     and what is known of its mosaic; FILE replaces the one\n"
      "                     before once the run is over\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
      "      --             end the options: every argument after it is a file\n"
      "                     name, also one starting with '-'\n"
      "\n"
      "Short options may be grouped (-vj4) and take their value joined or apart\n"
      "(-oDIR, -o DIR); a long option may be shortened to any prefix no other\n"
      "option shares (--verb) and takes its value after '=' or apart.\n"
      "\n"
      "An INPUT of '-' is standard input (once in a batch, saved as DIR/stdin.jpg or\n"
      "DIR/stdin.png); an OUTPUT of '-' is standard output, never a terminal. An\n"
      "INPUT that names a pipe, or a file of /proc or /sys, is read to its end\n"
      "first, as '-' is. An existing output file is replaced whole, or not at all\n"
      "when the conversion fails; a pipe or a device is written straight through,\n"
      "and an output that is the input itself, or any other file the batch reads,\n"
      "is refused. An empty input gives an empty output file.\n"
      "On a terminal, a run that takes longer than half a second shows its\n"
      "progress on standard error. Exit status: 0 when every file was converted,\n"
      "1 when any conversion failed or the standard output could not be written,\n"
      "2 for a usage error. With --compare, as with cmp: 0 when the mosaics are\n"
      "the same, 1 when they differ, 2 for any trouble.\n";

// The values run from 0 for OutDirOption to 16 for VersionOption and carry no meaning beyond
// telling the options apart, so they may be reordered. They share one switch in TakeOption with
// OperandId, which stands for a file name; an id equal to it would be a duplicate case and would
// not compile.
enum TOptionId {
    OutDirOption,
    FormatOption,
    CellsOption,
    FilesFromOption,
    NullOption,
    SkipExistingOption,
    JobsOption,
    VerboseOption,
    CompareOption,
    DiffOption,
    InfoOption,
    PictureOption,
    // By the rule in the help, a name whose first eight hash bytes make the number 10 falls, with
    // N = 4, into shard 3: 10 modulo 4 is 2, plus 1. The added 1 is what makes K run from 1 to N.
    ShardOption,
    ManifestOption,
    // By the rule in the help, ../x/../a/b/photo.bin is saved as DIR/a/b/photo.jpg: everything up
    // to the last '..' goes, and the folders after it stay.
    KeepPathsOption,
    HelpOption,
    VersionOption,
};

// Each row holds the id, the long name, the short letter or 0 for none, and a text for the value
// or nullptr when the option takes none. The '0' of NullOption is the digit typed in -0, not the 0
// that means no letter. Letters are told apart by case, as v and V show. A new long name can take
// away a shortened form that worked before: --i means --info only while no other name starts with
// i, and --ver is already shared by verbose and version.
inline constexpr TOptionRow OptionRows[] = {
    { OutDirOption, "out-dir", 'o', "a folder" },
    { FormatOption, "format", 0, "a value" },
    { CellsOption, "cells", 0, nullptr },
    { FilesFromOption, "files-from", 0, "a value" },
    { NullOption, "null", '0', nullptr },
    { SkipExistingOption, "skip-existing", 'n', nullptr },
    { JobsOption, "jobs", 'j', "a number" },
    { VerboseOption, "verbose", 'v', nullptr },
    { CompareOption, "compare", 0, nullptr },
    { DiffOption, "diff", 0, "a file name" },
    { InfoOption, "info", 0, nullptr },
    { PictureOption, "picture", 0, "a file name" },
    { ShardOption, "shard", 0, "a value" },
    { ManifestOption, "manifest", 0, "a file name" },
    { KeepPathsOption, "keep-paths", 0, nullptr },
    { HelpOption, "help", 'h', nullptr },
    { VersionOption, "version", 'V', nullptr },
};

// All three syntaxes share OptionRows, so they accept the same options and differ just in the
// synopsis shown with an error. Command lines are read with this one; the other two are passed on
// to Convert, since the verb is not known until the options are read.
inline constexpr TProgramSyntax Syntax { ProgramName, SynopsisText, OptionRows };
inline constexpr TProgramSyntax CompareSyntax { ProgramName, CompareSynopsisText, OptionRows };
inline constexpr TProgramSyntax InfoSyntax { ProgramName, InfoSynopsisText, OptionRows };

/*
 * Holds the help texts of the Python module as constants: one for the module as a whole and one
 * for each of the functions cells, convert, info and convert_many. A function's text has two
 * readers: CPython splits off the signature above the "--" line, and help shows the rest below it.
 * The texts are raw literals, so line breaks and quotes reach the reader as typed, but a closing
 * parenthesis directly followed by a double quote would end the literal early.
 */
#pragma once

// The module's pydoc text: what help(dravik) shows. Each function's text
// begins with its signature in the form inspect.signature reads.

inline constexpr const char* ModuleDoc
    = R"(Black-and-white mosaics of the bytes of any file, as dravik-convert makes them.

Every three bytes of a file become one pixel of a nearly square picture, each
pixel black or white by the mean of its bytes, and each 10 x 10 cell of
pixels is then painted wholly black or white by a majority of its black
pixels. This module runs the very engine of dravik-convert in the calling
process: no program is started and no file is written but the one asked for.
Each call lets go of the global interpreter lock while it works, so threads
(a thread pool, Dask's threaded scheduler, a data loader's workers) convert
at once.

A source is a file's name (str or os.PathLike; "-" is standard input) or the
contents themselves (bytes, bytearray, memoryview, or any object with a
contiguous buffer). A name given as bytes is taken for contents: pass
os.fsdecode(name) instead.

Failures are raised with the converter's own message: OSError (with errno
and filename, and its subclass for the errno, such as FileNotFoundError)
when a file cannot be opened, read, created or written; its errno is None
where the reason is the converter's own ("It is the input file", "The file
changed while it was read"). MemoryError for a lack of memory, ValueError or
TypeError for bad arguments.

    import dravik
    grid = dravik.cells("song.mp3")          # numpy uint8 array, rows x columns
    dravik.info("song.mp3")["cells_sha256"]  # what dravik-convert --info says
    dravik.convert("song.mp3", "song.jpg")   # the JPEG dravik-convert writes

    import dask.array.image
    stack = dask.array.image.imread("data/*.bin", imread=dravik.cells)
)";

// CPython recognises the signature only when the text starts with the function's own name and an
// opening parenthesis, and when the closing parenthesis is followed by a line of "--" and an empty
// line. A line break before "cells(" or a missing empty line would leave the signature in the help
// text and give inspect.signature nothing to read. $module stands for the bound module object and
// is dropped from the signature shown; the "*" makes threads a keyword-only argument.
inline constexpr const char* CellsDoc = R"(cells($module, /, source, *, threads=0)
--

The cell grid of source's mosaic: a numpy array of dtype uint8 and shape
(rows, columns), 0 for a black cell and 255 for a white one, row by row from
the top, every edge cell included. Its bytes (grid.tobytes()) are the string
whose SHA-256 is the cells_sha256 of dravik-convert --info and of info(), and
the picture of dravik-convert --format png --cells read as 8-bit grey. An
empty source gives an array of shape (0, 0).

The cells are decided on up to threads threads (0: every processor this
process may run on; a small file takes one anyway). A file that changes
while it is read raises OSError and gives no grid.
)";

// Defaults in the signature line must be plain literals, since inspect parses them from this text;
// they are not linked to the defaults the function applies, so a change to one has to be made in
// the other too. With format=None the name of output decides: "a.PNG" gives a PNG, "a.npy" an
// array, and "-", which has neither ending, a JPEG.
inline constexpr const char* ConvertDoc = R"(convert($module, /, input, output, *, format=None, cells=False, threads=0)
--

Writes the picture of the file named input to the file named output, byte
for byte what dravik-convert input output writes with the same format, and
as safely: the picture is written beside output and takes its place whole
or not at all, an output that is the input under any name is refused, and
a symbolic link of another user in a shared sticky folder is not followed.
"-" as input reads standard input, as output writes standard output.

format is 'jpeg' (the JPEG of quality 30), 'png' (the exact mosaic, 1 bit
a pixel), 'npy' (the cell grid as a NumPy array, the bytes of cells()) or
None: a PNG for an output ending in ".png" in any case, an array for one
ending in ".npy", else a JPEG. cells=True, with the PNG format, writes one pixel for each cell. The
work takes up to threads threads (0: every processor this process may run
on). Returns None; raises OSError, with the converter's message, when the
input cannot be read or the output cannot be written.
)";

// The fields listed here are keys that callers look up, so renaming one breaks their code as well
// as this text. name alone cannot identify a file whose name is not UTF-8, because different bytes
// show as the same U+FFFD: the bytes 61 FF 62 appear as "a", U+FFFD, "b", while name_base64 is
// "Yf9i" and gives them back exactly.
inline constexpr const char* InfoDoc = R"(info($module, /, source, *, threads=0)
--

What dravik-convert --info says of source, as a dict of its line's fields:
name (the name as given, or None for bytes), size (bytes), width and height
(the picture's pixels), columns and rows (its cells), black_cells, and
cells_sha256, the SHA-256 of the bytes of cells(source), in lower-case hex.
For a name that is not UTF-8, name shows U+FFFD for each byte that is not,
and name_base64 holds its exact bytes. threads is as for cells().
)";

// The signature stays on one line however long it grows, because an empty line inside it would
// stop CPython from recognising it. None for format means something else here than in convert: it
// is JPEG for the whole batch, as there is no output name whose ending could choose. Since a
// failed file is reported as a record and not raised, a caller has to look at each status; records
// come in the order of inputs, so the two can be paired by position.
inline constexpr const char* ConvertManyDoc
    = R"(convert_many($module, /, inputs, out_dir, *, format=None, cells=False, keep_paths=False, existing='replace', threads=0)
--

Converts every file named in inputs (an iterable of str or os.PathLike) into
the folder out_dir, made as needed, as one batch of dravik-convert -o out_dir
converts them: the same pictures under the same names, up to threads files
at once (0: every processor this process may run on), their commits shared.
It costs far less a file than a convert() call each, which waits for its own
picture to reach the disk.

format and cells are as for convert(), None being JPEG. keep_paths=True
keeps each input's folders under out_dir (--keep-paths); existing='skip'
leaves a picture that exists alone (-n), 'replace' replaces it.

Returns a list of one dict an input, in the order of inputs, the fields of
the line dravik-convert --manifest writes for it: name, status
('converted', 'skipped' or 'failed'), output, error (the message, for a
failure), and size, width, height, columns and rows where they are known.
A file that fails is a record, not an exception; OSError is raised only
when out_dir cannot be made. A KeyboardInterrupt (Ctrl-C) stops the batch:
the files under way finish, the others are not started, and no file is left
half-written.

    records = dravik.convert_many(["a.bin", "b.bin"], "pictures")
    failed = [record for record in records if record["status"] == "failed"]
)";

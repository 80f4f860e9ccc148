#include "export/NpyExport.h"

#include "export/internal/StreamParts.h"

#include "convert/CellBands.h"
#include "platform/FileStream.h"
#include "platform/SafeFile.h"

#include <algorithm>
#include <cstring>

namespace {

// The magic string and version 1.0 that open every .npy file.
constexpr char NpyMagic[] = "\x93NUMPY\x01\x00";
constexpr size_t NpyMagicBytes = sizeof(NpyMagic) - 1;
// The header's length, after the magic, as a little-endian 16-bit number.
constexpr size_t NpyLengthBytes = 2;
// The data start at a multiple of this many bytes.
constexpr size_t NpyAlignment = 64;
// The bytes written to a file at a time.
constexpr size_t NpyChunkBytes = 64 * 1024;

// Hands the header, then each band's tones, to Put(Data, Size), counting
// the input's bytes of each band given into BytesDone, when given.
template <typename TPut> void PutNpy(TCellBands& Cells, int64_t InputSize, std::atomic<int64_t>* BytesDone, TPut Put)
{
    const std::string Header = NpyHeader(Cells.Rows(), Cells.Columns());
    Put(reinterpret_cast<const uint8_t*>(Header.data()), Header.size());
    const size_t Columns = static_cast<size_t>(Cells.Columns());
    for (int Band = 0; const uint8_t* Tones = Cells.Next(); ++Band) {
        Put(Tones, Columns);
        CountBandBytes(BytesDone, InputSize, Cells.Picture(), Band);
    }
}

} // namespace

std::string NpyHeader(int Rows, int Columns)
{
    std::string Dictionary = "{'descr': '|u1', 'fortran_order': False, 'shape': (" + std::to_string(Rows) + ", "
        + std::to_string(Columns) + "), }";
    const size_t Used = NpyMagicBytes + NpyLengthBytes + Dictionary.size() + 1;
    Dictionary.append((NpyAlignment - Used % NpyAlignment) % NpyAlignment, ' ');
    Dictionary += '\n';
    const size_t Length = Dictionary.size();
    std::string Header(NpyMagic, NpyMagicBytes);
    Header += static_cast<char>(Length & 0xFF);
    Header += static_cast<char>(Length >> 8);
    return Header + Dictionary;
}

std::vector<uint8_t> NpyOfStream(TFileStream& Stream, int Threads)
{
    TCellBands Cells(Stream, Threads);
    std::vector<uint8_t> Bytes;
    Bytes.reserve(NpyAlignment + static_cast<size_t>(Cells.Rows()) * static_cast<size_t>(Cells.Columns()));
    PutNpy(Cells, Stream.Size(), nullptr,
        [&](const uint8_t* Data, size_t Size) { Bytes.insert(Bytes.end(), Data, Data + Size); });
    return Bytes;
}

TUncommittedPicture ConvertStreamToUncommittedNpy(
    TFileStream& Stream, const std::string& FileName, const TStreamExportOptions& Options)
{
    TCellBands Cells(Stream, std::max(0, Options.ReadingThreads) + 1);
    auto File = std::make_unique<TReplacingFile>(FileName);
    std::vector<uint8_t> Pending;
    Pending.reserve(NpyChunkBytes);
    const auto Put = [&](const uint8_t* Data, size_t Size) {
        if (Pending.size() + Size > NpyChunkBytes) {
            File->Write(Pending.data(), Pending.size());
            Pending.clear();
        }
        Pending.insert(Pending.end(), Data, Data + Size);
    };
    PutNpy(Cells, Stream.Size(), Options.BytesDone, Put);
    File->Write(Pending.data(), Pending.size());
    return { TPictureSize { Cells.Columns(), Cells.Rows() }, std::move(File) };
}

#include "PngDecode.h"
#include "TestSupport.h"

#include "convert/CellBands.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

using namespace TestSupport;

// Every band, in order, is the plain model's, on one thread or several, for
// files of one window of bands and of several (the last one partly filled).
TEST(CellBands, EveryBandIsTheModelsInOrder)
{
    TTempFolder Folder;
    const std::string Name = Folder.File("in.bin");
    for (const size_t Size : { size_t { 0 }, size_t { 1 }, size_t { 3000 }, size_t { 30001 }, size_t { 5070000 } }) {
        const TBytes File = RandomBytes(Size, static_cast<uint32_t>(Size) + 5);
        WriteBytes(Name, File);
        const TModelPicture Cells = ModelCells(ModelMosaic(File));
        for (const int Threads : { 1, 3, 8 }) {
            SCOPED_TRACE(std::to_string(Size) + " bytes, " + std::to_string(Threads) + " threads");
            TFileStream Stream(Name);
            TCellBands Bands(Stream, Threads);
            ASSERT_EQ(Bands.Columns(), Cells.Width);
            ASSERT_EQ(Bands.Rows(), Cells.Height);
            size_t Wrong = 0;
            for (int Row = 0; Row < Cells.Height; ++Row) {
                const uint8_t* Tones = Bands.Next();
                ASSERT_NE(Tones, nullptr);
                for (int Column = 0; Column < Cells.Width; ++Column)
                    Wrong += Tones[Column] != (Cells.IsBlack(Column, Row) ? 0 : 255);
            }
            EXPECT_EQ(Wrong, 0u);
            EXPECT_EQ(Bands.Next(), nullptr);
        }
    }
}

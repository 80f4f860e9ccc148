#include "JpegExport.h"

#include "jpeg/JPEGImage.h"

void SaveBitmapAsJpeg(const TBitmap& Bitmap, const std::string& FileName)
{
    TJPEGImage Image;
    Image.Assign(Bitmap);
    Image.SetCompressionQuality(JpegQuality);
    Image.Compress();
    Image.SaveToFile(FileName);
}

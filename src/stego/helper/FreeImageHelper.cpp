// liblockwarden-freeimage.so: FreeImage's functions as the steganography calls them, in one
// table (stego/FreeImageHelper.h). Linking FreeImage here rather than into the programs keeps
// its codec libraries out of every command that never touches a picture.

#include "stego/FreeImageHelper.h"

#include "LockwardenVersion.h"

namespace {

const lockwarden::FreeImageFunctions kFunctions{
    {sizeof(lockwarden::FreeImageFunctions), LOCKWARDEN_VERSION},
    FreeImage_Initialise,
    FreeImage_Allocate,
    FreeImage_Unload,
    FreeImage_Clone,
    FreeImage_GetWidth,
    FreeImage_GetHeight,
    FreeImage_GetBPP,
    FreeImage_GetPitch,
    FreeImage_GetScanLine,
    FreeImage_GetImageType,
    FreeImage_Rescale,
    FreeImage_ConvertTo24Bits,
    FreeImage_OpenMemory,
    FreeImage_CloseMemory,
    FreeImage_AcquireMemory,
    FreeImage_SaveToMemory,
    FreeImage_LoadFromHandle,
    FreeImage_GetFileTypeFromHandle,
    FreeImage_FIFSupportsReading,
    FreeImage_FIFSupportsNoPixels,
    FreeImage_GetFormatFromFIF,
};

}  // namespace

LOCKWARDEN_HELPER_ENTRY(lockwarden_freeimage_functions, kFunctions)

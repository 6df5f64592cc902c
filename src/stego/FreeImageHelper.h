#pragma once

// FreeImage, reached through the helper library liblockwarden-freeimage.so
// (stego/helper/FreeImageHelper.cpp), which is loaded the first time a picture is read or made:
// FreeImage brings some twenty image codec libraries with it, which no other command should
// pay for at start (platform/HelperLibrary.h).

#include "platform/HelperLibrary.h"

#include <FreeImage.h>

namespace lockwarden {

// Every FreeImage function the steganography calls; the types come from FreeImage's header, so
// both sides of the table agree. Default arguments do not pass through a pointer: every
// argument is given.
struct FreeImageFunctions {
    HelperTableHeader header;
    decltype(&FreeImage_Initialise) Initialise;
    decltype(&FreeImage_Allocate) Allocate;
    decltype(&FreeImage_Unload) Unload;
    decltype(&FreeImage_Clone) Clone;
    decltype(&FreeImage_GetWidth) GetWidth;
    decltype(&FreeImage_GetHeight) GetHeight;
    decltype(&FreeImage_GetBPP) GetBPP;
    decltype(&FreeImage_GetPitch) GetPitch;
    decltype(&FreeImage_GetScanLine) GetScanLine;
    decltype(&FreeImage_GetImageType) GetImageType;
    decltype(&FreeImage_Rescale) Rescale;
    decltype(&FreeImage_ConvertTo24Bits) ConvertTo24Bits;
    decltype(&FreeImage_OpenMemory) OpenMemory;
    decltype(&FreeImage_CloseMemory) CloseMemory;
    decltype(&FreeImage_AcquireMemory) AcquireMemory;
    decltype(&FreeImage_SaveToMemory) SaveToMemory;
    decltype(&FreeImage_LoadFromHandle) LoadFromHandle;
    decltype(&FreeImage_GetFileTypeFromHandle) GetFileTypeFromHandle;
    decltype(&FreeImage_FIFSupportsReading) FIFSupportsReading;
    decltype(&FreeImage_FIFSupportsNoPixels) FIFSupportsNoPixels;
    decltype(&FreeImage_GetFormatFromFIF) GetFormatFromFIF;
};

inline constexpr char kFreeImageHelper[] = "liblockwarden-freeimage.so";
inline constexpr char kFreeImageHelperEntry[] = "lockwarden_freeimage_functions";

}  // namespace lockwarden

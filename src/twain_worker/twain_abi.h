// The binary interface of a TWAIN data source manager as the worker uses it: triplet numbers, return and
// condition codes, capability and container numbers, and the structures, packed to 2 bytes. Handles and
// pointers take the width of the build, so the same declarations serve the 64-bit and the 32-bit worker;
// the sizes are pinned below for both. Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvi::twain_worker::abi {

inline constexpr std::uint32_t DG_CONTROL = 1;
inline constexpr std::uint32_t DG_IMAGE = 2;
// These flags share the 32-bit SupportedGroups field with the DG_ bits, so they are combined with
// `|` and tested with `&`, never compared as whole values.
inline constexpr std::uint32_t DF_DSM2 = 0x10000000;
inline constexpr std::uint32_t DF_APP2 = 0x20000000;
inline constexpr std::uint32_t DF_DS2 = 0x40000000;

// Numbers up to 0x10 go with DG_CONTROL here, and those from 0x101 on with DG_IMAGE.
inline constexpr std::uint16_t DAT_CAPABILITY = 1;
inline constexpr std::uint16_t DAT_EVENT = 2;
inline constexpr std::uint16_t DAT_IDENTITY = 3;
inline constexpr std::uint16_t DAT_PARENT = 4;
inline constexpr std::uint16_t DAT_PENDINGXFERS = 5;
inline constexpr std::uint16_t DAT_SETUPMEMXFER = 6;
inline constexpr std::uint16_t DAT_STATUS = 8;
inline constexpr std::uint16_t DAT_USERINTERFACE = 9;
inline constexpr std::uint16_t DAT_CALLBACK = 0x10;
inline constexpr std::uint16_t DAT_IMAGEINFO = 0x101;
inline constexpr std::uint16_t DAT_IMAGELAYOUT = 0x102;
inline constexpr std::uint16_t DAT_IMAGEMEMXFER = 0x103;
inline constexpr std::uint16_t DAT_IMAGENATIVEXFER = 0x104;

inline constexpr std::uint16_t MSG_NULL = 0;
inline constexpr std::uint16_t MSG_GET = 1;
inline constexpr std::uint16_t MSG_GETFIRST = 4;
inline constexpr std::uint16_t MSG_GETNEXT = 5;
inline constexpr std::uint16_t MSG_SET = 6;
inline constexpr std::uint16_t MSG_RESET = 7;
// MSG_XFERREADY and the two MSG_CLOSEDS... messages after it come from the source, by callback or
// in TW_EVENT.TWMessage; the application sends the other requests.
inline constexpr std::uint16_t MSG_XFERREADY = 0x101;
inline constexpr std::uint16_t MSG_CLOSEDSREQ = 0x102;
inline constexpr std::uint16_t MSG_CLOSEDSOK = 0x103;
inline constexpr std::uint16_t MSG_OPENDSM = 0x301;
inline constexpr std::uint16_t MSG_CLOSEDSM = 0x302;
inline constexpr std::uint16_t MSG_OPENDS = 0x401;
inline constexpr std::uint16_t MSG_CLOSEDS = 0x402;
inline constexpr std::uint16_t MSG_DISABLEDS = 0x501;
inline constexpr std::uint16_t MSG_ENABLEDS = 0x502;
inline constexpr std::uint16_t MSG_PROCESSEVENT = 0x601;
inline constexpr std::uint16_t MSG_ENDXFER = 0x701;
inline constexpr std::uint16_t MSG_REGISTER_CALLBACK = 0x902;

// Success has more than one code. A memory transfer answers TWRC_SUCCESS for a strip with more to
// follow and TWRC_XFERDONE for the last one, and TWRC_CHECKSTATUS means that a value was taken but
// adjusted.
inline constexpr std::uint16_t TWRC_SUCCESS = 0;
inline constexpr std::uint16_t TWRC_FAILURE = 1;
inline constexpr std::uint16_t TWRC_CHECKSTATUS = 2;
inline constexpr std::uint16_t TWRC_CANCEL = 3;
inline constexpr std::uint16_t TWRC_DSEVENT = 4;
inline constexpr std::uint16_t TWRC_NOTDSEVENT = 5;
inline constexpr std::uint16_t TWRC_XFERDONE = 6;
inline constexpr std::uint16_t TWRC_ENDOFLIST = 7;

// Condition codes explain a TWRC_FAILURE and are fetched with DAT_STATUS. The two series overlap:
// 3 is TWRC_CANCEL in one and TWCC_NODS in the other, so they must not be mixed.
inline constexpr std::uint16_t TWCC_SUCCESS = 0;
inline constexpr std::uint16_t TWCC_BUMMER = 1;
inline constexpr std::uint16_t TWCC_LOWMEMORY = 2;
inline constexpr std::uint16_t TWCC_NODS = 3;
inline constexpr std::uint16_t TWCC_OPERATIONERROR = 5;
inline constexpr std::uint16_t TWCC_BADCAP = 6;
inline constexpr std::uint16_t TWCC_BADPROTOCOL = 9;
inline constexpr std::uint16_t TWCC_BADVALUE = 10;
inline constexpr std::uint16_t TWCC_SEQERROR = 11;
inline constexpr std::uint16_t TWCC_BADDEST = 12;
inline constexpr std::uint16_t TWCC_CAPUNSUPPORTED = 13;
inline constexpr std::uint16_t TWCC_PAPERJAM = 20;
inline constexpr std::uint16_t TWCC_PAPERDOUBLEFEED = 21;
inline constexpr std::uint16_t TWCC_CHECKDEVICEONLINE = 23;
inline constexpr std::uint16_t TWCC_INTERLOCK = 24;

// The container number tells how the memory behind TW_CAPABILITY.hContainer is laid out, so it has
// to be checked before that memory is read.
inline constexpr std::uint16_t TWON_ARRAY = 3;
inline constexpr std::uint16_t TWON_ENUMERATION = 4;
inline constexpr std::uint16_t TWON_ONEVALUE = 5;
inline constexpr std::uint16_t TWON_RANGE = 6;
inline constexpr std::uint16_t TWON_DONTCARE16 = 0xFFFF;
inline constexpr std::uint32_t TWON_DONTCARE32 = 0xFFFFFFFF;

// The item type gives the width and meaning of the values in a container.
inline constexpr std::uint16_t TWTY_INT8 = 0;
inline constexpr std::uint16_t TWTY_INT16 = 1;
inline constexpr std::uint16_t TWTY_INT32 = 2;
inline constexpr std::uint16_t TWTY_UINT8 = 3;
inline constexpr std::uint16_t TWTY_UINT16 = 4;
inline constexpr std::uint16_t TWTY_UINT32 = 5;
inline constexpr std::uint16_t TWTY_BOOL = 6;
inline constexpr std::uint16_t TWTY_FIX32 = 7;
inline constexpr std::uint16_t TWTY_FRAME = 8;

inline constexpr std::uint16_t ICAP_PIXELTYPE = 0x0101;
// Sets the unit for lengths such as ICAP_PHYSICALWIDTH and for frames, so it has to be settled
// before those are read or set.
inline constexpr std::uint16_t ICAP_UNITS = 0x0102;
inline constexpr std::uint16_t ICAP_XFERMECH = 0x0103;
inline constexpr std::uint16_t CAP_FEEDERENABLED = 0x1002;
inline constexpr std::uint16_t CAP_INDICATORS = 0x100B;
inline constexpr std::uint16_t CAP_DUPLEXENABLED = 0x1013;
inline constexpr std::uint16_t ICAP_BRIGHTNESS = 0x1101;
inline constexpr std::uint16_t ICAP_CONTRAST = 0x1103;
inline constexpr std::uint16_t ICAP_PHYSICALWIDTH = 0x1111;
inline constexpr std::uint16_t ICAP_XRESOLUTION = 0x1118;
inline constexpr std::uint16_t ICAP_YRESOLUTION = 0x1119;
inline constexpr std::uint16_t ICAP_BITDEPTH = 0x112B;

inline constexpr std::uint16_t TWSX_NATIVE = 0;
inline constexpr std::uint16_t TWSX_MEMORY = 2;
inline constexpr std::uint16_t TWUN_INCHES = 0;
inline constexpr std::uint16_t TWUN_CENTIMETERS = 1;
inline constexpr std::uint16_t TWPT_BW = 0;
inline constexpr std::uint16_t TWPT_GRAY = 1;
inline constexpr std::uint16_t TWPT_RGB = 2;
// Combined as 0x9, these describe a buffer that the application owns and passes by pointer instead
// of by handle.
inline constexpr std::uint32_t TWMF_APPOWNS = 0x1;
inline constexpr std::uint32_t TWMF_POINTER = 0x8;

inline constexpr std::uint16_t TWLG_ENGLISH = 2;
inline constexpr std::uint16_t TWCY_BRITAIN = 44;

// Movable, zero-filled global memory (GMEM_MOVEABLE | GMEM_ZEROINIT).
inline constexpr std::uint32_t global_memory_flags = 0x42;

using Handle = void*;
using Str32 = char[34];

#pragma pack(push, 2)

// Fixed point number with the value Whole + Frac / 65536. 8.5 is Whole 8 and Frac 32768; since
// Frac only adds, -0.25 is Whole -1 and Frac 49152.
struct TW_FIX32 {
    std::int16_t Whole;
    std::uint16_t Frac;
};

struct TW_VERSION {
    std::uint16_t MajorNum;
    std::uint16_t MinorNum;
    std::uint16_t Language;
    std::uint16_t Country;
    Str32 Info;
};

// The strings hold 34 bytes including the terminating zero. Application and source are both
// described by this type, and the manager tells them apart by Id.
struct TW_IDENTITY {
    std::uint32_t Id;
    TW_VERSION Version;
    std::uint16_t ProtocolMajor;
    std::uint16_t ProtocolMinor;
    std::uint32_t SupportedGroups;
    Str32 Manufacturer;
    Str32 ProductFamily;
    Str32 ProductName;
};

struct TW_STATUS {
    std::uint16_t ConditionCode;
    std::uint16_t Data;
};

// hContainer is a handle that must be locked before use. The application frees the container after
// a get as well as after a set, although the source allocated it for the get.
struct TW_CAPABILITY {
    std::uint16_t Cap;
    std::uint16_t ConType;
    Handle hContainer;
};

// Item is a 32-bit slot for narrower types too; a TW_FIX32 fills it with its four bytes.
struct TW_ONEVALUE {
    std::uint16_t ItemType;
    std::uint32_t Item;
};

struct TW_USERINTERFACE {
    std::uint16_t ShowUI;
    std::uint16_t ModalUI;
    Handle hParent;
};

// pEvent points to a native message of the window system; the source fills TWMessage if the
// message was its own.
struct TW_EVENT {
    void* pEvent;
    std::uint16_t TWMessage;
};

// RefCon stays at 32 bits in the 64-bit build and so cannot carry a pointer there.
struct TW_CALLBACK {
    void* CallBackProc;
    std::uint32_t RefCon;
    std::int16_t Message;
};

// After MSG_ENDXFER, Count holds the transfers still waiting. 0 means none, and 0xFFFF means that
// more may come but their number is not known, so it must not be used as a loop limit.
struct TW_PENDINGXFERS {
    std::uint16_t Count;
    std::uint32_t EOJ;
};

// Sizes in bytes for a strip buffer; the one allocated has to lie between the minimum and the
// maximum.
struct TW_SETUPMEMXFER {
    std::uint32_t MinBufSize;
    std::uint32_t MaxBufSize;
    std::uint32_t Preferred;
};

struct TW_MEMORY {
    std::uint32_t Flags;
    std::uint32_t Length;
    void* TheMem;
};

// Describes one strip, not the page: Rows counts the rows in this buffer. BytesPerRow may include
// padding, so rows are stepped by it and not by a width worked out from Columns.
struct TW_IMAGEMEMXFER {
    std::uint16_t Compression;
    std::uint32_t BytesPerRow;
    std::uint32_t Columns;
    std::uint32_t Rows;
    std::uint32_t XOffset;
    std::uint32_t YOffset;
    std::uint32_t BytesWritten;
    TW_MEMORY Memory;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    std::int32_t ImageWidth;
    std::int32_t ImageLength;
    std::int16_t SamplesPerPixel;
    std::int16_t BitsPerSample[8];
    std::int16_t BitsPerPixel;
    std::uint16_t Planar;
    std::int16_t PixelType;
    std::uint16_t Compression;
};

// Edges, not a width and a height: a page 8.5 wide that starts at 1.75 has Right 10.25.
struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    std::uint32_t DocumentNumber;
    std::uint32_t PageNumber;
    std::uint32_t FrameNumber;
};

#pragma pack(pop)

// The sizes of the published interface, for the 32-bit and the 64-bit build.
inline constexpr bool wide = sizeof(void*) == 8;
// `wide` treats anything but 8 bytes as the 32-bit layout, so other pointer widths are stopped
// here.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
// 4 + 42 + 2 + 2 = 50. Without the packing to 2 bytes the 32-bit field would move to 52 and shift
// the names behind it.
static_assert(offsetof(TW_IDENTITY, SupportedGroups) == 50 && offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(sizeof(TW_STATUS) == 4);
// In the 64-bit build natural alignment would put the handle at 8 and make the size 16.
static_assert(sizeof(TW_CAPABILITY) == (wide ? 12 : 8) && offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(sizeof(TW_ONEVALUE) == 6 && offsetof(TW_ONEVALUE, Item) == 2);
static_assert(sizeof(TW_USERINTERFACE) == (wide ? 12 : 8) && offsetof(TW_USERINTERFACE, hParent) == 4);
static_assert(sizeof(TW_EVENT) == (wide ? 10 : 6));
// 8 + 4 + 2 = 14 bytes in the 64-bit build, with no padding at the end.
static_assert(sizeof(TW_CALLBACK) == (wide ? 14 : 10) && offsetof(TW_CALLBACK, Message) == (wide ? 12 : 8));
static_assert(sizeof(TW_PENDINGXFERS) == 6 && offsetof(TW_PENDINGXFERS, EOJ) == 2);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_MEMORY) == (wide ? 16 : 12) && offsetof(TW_MEMORY, TheMem) == 8);
// 2 + 6 * 4 = 26 bytes come before Memory, which adds 16 or 12.
static_assert(sizeof(TW_IMAGEMEMXFER) == (wide ? 42 : 38) && offsetof(TW_IMAGEMEMXFER, Memory) == 26);
// Four 4-byte fields, the sample count and eight sample depths come to 16 + 2 + 16 = 34.
static_assert(sizeof(TW_IMAGEINFO) == 42 && offsetof(TW_IMAGEINFO, BitsPerPixel) == 34 &&
              offsetof(TW_IMAGEINFO, PixelType) == 38);
static_assert(sizeof(TW_IMAGELAYOUT) == 28 && offsetof(TW_IMAGELAYOUT, DocumentNumber) == 16);

}  // namespace zorvi::twain_worker::abi

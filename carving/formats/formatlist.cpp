#include "carving/formats/format.h"

// The one list that names every format, in the driver's fixed order: a format's place is its analyser
// id, and earlier formats are tried first at an offset. A new format is one file in this folder and
// one line here; never reorder, ids and type ids follow from this order.
#define KV_CARVING_FORMATS(X) \
  X(JPEG, Always) /* 0 */ \
  X(M2TS, Always) /* 1 */ \
  X(OLE2, Always) /* 2 */ \
  X(RIFF, Always) /* 3 */ \
  X(MP3, Always) /* 4 */ \
  X(Zip, Always) /* 5 */ \
  X(CRW, Always) /* 6 */ \
  X(Tiff, Always) /* 7 */ \
  X(RAF, Always) /* 8 */ \
  X(QT, Always) /* 9 */ \
  X(X3F, Always) /* 10 */ \
  X(MPEG, Always) /* 11 */ \
  X(OGG, Always) /* 12 */ \
  X(AAC, Always) /* 13 */ \
  X(ASF, Always) /* 14 */ \
  X(GZ, Always) /* 15 */ \
  X(PNG, Always) /* 16 */ \
  X(GIF, Always) /* 17 */ \
  X(AR, Always) /* 18 */ \
  X(RAR, Always) /* 19 */ \
  X(RPM, Always) /* 20 */ \
  X(SWF, Always) /* 21 */ \
  X(FLV, Always) /* 22 */ \
  X(RM, Always) /* 23 */ \
  X(RTF, Always) /* 24 */ \
  X(PSD, Always) /* 25 */ \
  X(BMP, Always) /* 26 */ \
  X(MRW, Always) /* 27 */ \
  X(MySQL, Always) /* 28 */ \
  X(LHA, Always) /* 29 */ \
  X(DWG, Always) /* 30 */ \
  X(PST, Always) /* 31 */ \
  X(ICO, Always) /* 32 */ \
  X(MDB, Always) /* 33 */ \
  X(MXF, Always) /* 34 */ \
  X(IFF, Always) /* 35 */ \
  X(Bulk, Always) /* 36 */ \
  X(Text, TextDetection) /* 37 */

#define KV_DECLARE_FACTORY(Name, Condition) TStreamAnalyser* Create##Name##StreamAnalyser(const TFormatContext&);
KV_CARVING_FORMATS(KV_DECLARE_FACTORY)
#undef KV_DECLARE_FACTORY

const std::vector<TFormatSlot>& FormatSlots() {
#define KV_FORMAT_SLOT(Name, Condition) \
  TFormatSlot{"T" #Name "StreamAnalyser", &Create##Name##StreamAnalyser, TFormatCondition::Condition},
  static const std::vector<TFormatSlot> slots = {KV_CARVING_FORMATS(KV_FORMAT_SLOT)};
#undef KV_FORMAT_SLOT
  return slots;
}

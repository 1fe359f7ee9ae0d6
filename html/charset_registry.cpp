/*
 * Maps character-set names to decoder functions in one table for the whole process. Names are
 * folded both when stored and when looked up, so case plays no part, while punctuation still
 * counts: shift_jis and shift-jis are separate entries. Until RegisterCharSets or RegisterCharSet
 * has run, FindCharSet finds nothing. Lookups from many threads share the lock, and a registration
 * takes it alone.
 */
#include "html/charset_registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "html/code_pages.h"
#include "html/multi_byte_sets.h"

namespace {

// Simple case folding. The registered names are ASCII; outside ASCII only KELVIN
// SIGN and LONG S fold onto ASCII letters. Other characters compare as they are.
char16_t foldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // So KOI8-R spelled with the Kelvin sign still finds koi8-r.
  if (c == 0x212A) return u'k';
  if (c == 0x017F) return u's';
  return c;
}

// One unit gives one unit, so the folded name is as long as the given one; the fixed buffer in
// FindCharSet counts on that.
std::u16string foldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = foldCase(c);
  return folded;
}

struct Registry {
  std::shared_mutex lock;
  // std::less<> compares a string with a view directly, so find needs no temporary string.
  std::map<std::u16string, THxUnicodeReadCharFunc, std::less<>> decoders;  // by folded name
};

Registry& registry() {
  // Built at the first call, which C++ lets only one thread do, so registering during static
  // initialization elsewhere works too.
  static Registry instance;
  return instance;
}

}  // namespace

void RegisterCharSet(std::initializer_list<std::u16string_view> Names, THxUnicodeReadCharFunc Decoder) {
  Registry& r = registry();
  // One lock covers the whole list, so another thread does not meet a list half stored.
  std::unique_lock guard(r.lock);
  // A name already present gets the new decoder, so a later call can override a standard set, and
  // repeating a call changes nothing.
  for (std::u16string_view name : Names) r.decoders.insert_or_assign(foldName(name), Decoder);
}

THxUnicodeReadCharFunc FindCharSet(std::u16string_view Name) {
  // Names up to 64 units fold on the stack; this bounds the buffer, not the name, as longer ones
  // go through foldName below.
  constexpr size_t kShort = 64;
  char16_t buffer[kShort];
  std::u16string longName;
  std::u16string_view folded;
  if (Name.size() <= kShort) {
    for (size_t i = 0; i < Name.size(); ++i) buffer[i] = foldCase(Name[i]);
    folded = std::u16string_view(buffer, Name.size());
  } else {
    longName = foldName(Name);
    folded = longName;
  }
  // Folding is finished before the lock is taken, which keeps the time under it to the map search.
  Registry& r = registry();
  std::shared_lock guard(r.lock);
  const auto it = r.decoders.find(folded);
  // Null means an unknown name; ChooseCharSet then tries the next source and the plug-in falls
  // back to Latin-1.
  return it != r.decoders.end() ? it->second : nullptr;
}

void RegisterCharSets() {
  RegisterCharSet({u"US-ASCII", u"ASCII", u"us"}, ReadCharUsAscii);
  RegisterCharSet({u"Utf-8"}, ReadCharUtf8);
  // Only the forms with a byte order are stored; ChooseCharSet deals with plain utf-16.
  RegisterCharSet({u"Utf-16BE"}, ReadCharUtf16BE);
  RegisterCharSet({u"Utf-16LE"}, ReadCharUtf16LE);
  RegisterCharSet({u"ISO-8859-1", u"ISO_8859-1", u"latin1", u"l1", u"ISO_8859-1:1987"}, ReadCharLatin1);
  RegisterCharSet({u"ISO-8859-2", u"ISO_8859-2", u"latin2", u"l2", u"ISO_8859-2:1987"}, ReadCharIso8859_2);
  RegisterCharSet({u"ISO-8859-3", u"ISO_8859-3", u"latin3", u"l3", u"ISO_8859-3:1988"}, ReadCharIso8859_3);
  RegisterCharSet({u"ISO-8859-4", u"ISO_8859-4", u"latin4", u"l4", u"ISO_8859-4:1988"}, ReadCharIso8859_4);
  RegisterCharSet({u"ISO-8859-6", u"ISO_8859-6", u"arabic", u"ISO_8859-6:1987"}, ReadCharIso8859_6);
  RegisterCharSet({u"ISO-8859-7", u"ISO_8859-7", u"greek", u"greek8", u"ISO_8859-7:1987"}, ReadCharIso8859_7);
  RegisterCharSet({u"ISO-8859-8", u"ISO_8859-8", u"hebrew"}, ReadCharIso8859_8);
  RegisterCharSet({u"ISO-8859-9", u"ISO_8859-9", u"latin5", u"l5", u"ISO_8859-9:1989"}, ReadCharIso8859_9);
  RegisterCharSet({u"ISO-8859-10", u"latin6", u"l6", u"ISO_8859-10:1992"}, ReadCharIso8859_10);
  RegisterCharSet({u"ISO-8859-13"}, ReadCharIso8859_13);
  RegisterCharSet({u"ISO-8859-14", u"ISO_8859-14", u"latin8", u"l8", u"ico-celtic", u"ISO_8859-14:1998"},
                  ReadCharIso8859_14);
  RegisterCharSet({u"ISO-8859-15"}, ReadCharIso8859_15);
  RegisterCharSet({u"ISO-8859-16"}, ReadCharIso8859_16);
  RegisterCharSet({u"GB18030"}, ReadCharGB18030);
  RegisterCharSet({u"IBM424", u"cp424"}, ReadCharIbm424);
  // The bare number is a name of its own, so a page that says 437 is understood.
  RegisterCharSet({u"IBM437", u"cp437", u"437"}, ReadCharIbm437);
  RegisterCharSet({u"IBM850", u"cp850", u"850"}, ReadCharIbm850);
  RegisterCharSet({u"IBM852", u"cp852", u"852"}, ReadCharIbm852);
  RegisterCharSet({u"IBM855", u"cp855", u"855"}, ReadCharIbm855);
  RegisterCharSet({u"IBM857", u"cp857", u"857"}, ReadCharIbm857);
  RegisterCharSet({u"IBM860", u"cp860", u"860"}, ReadCharIbm860);
  RegisterCharSet({u"IBM861", u"cp861", u"861"}, ReadCharIbm861);
  RegisterCharSet({u"IBM862", u"cp862", u"862"}, ReadCharIbm862);
  RegisterCharSet({u"IBM863", u"cp863", u"863"}, ReadCharIbm863);
  RegisterCharSet({u"IBM864", u"cp864", u"864"}, ReadCharIbm864);
  RegisterCharSet({u"IBM865", u"cp865", u"865"}, ReadCharIbm865);
  RegisterCharSet({u"IBM866", u"cp866", u"866"}, ReadCharIbm866);
  RegisterCharSet({u"IBM869", u"cp869", u"869"}, ReadCharIbm869);
  RegisterCharSet({u"windows-1250"}, ReadCharWindows1250);
  RegisterCharSet({u"windows-1251"}, ReadCharWindows1251);
  RegisterCharSet({u"windows-1252"}, ReadCharWindows1252);
  RegisterCharSet({u"windows-1253"}, ReadCharWindows1253);
  RegisterCharSet({u"windows-1254"}, ReadCharWindows1254);
  RegisterCharSet({u"windows-1255"}, ReadCharWindows1255);
  RegisterCharSet({u"windows-1256"}, ReadCharWindows1256);
  RegisterCharSet({u"windows-1257"}, ReadCharWindows1257);
  // "windows_1258" is the name the page rewriter writes into every stored page.
  RegisterCharSet({u"windows-1258", u"windows_1258"}, ReadCharWindows1258);
  RegisterCharSet({u"KOI8-R"}, ReadCharKoi8R);
  RegisterCharSet({u"KOI8-U"}, ReadCharKoi8U);
  // The Chinese sets that GB 18030 extends.
  RegisterCharSet({u"GBK", u"GB2312", u"gb_2312", u"gb_2312-80", u"x-gbk", u"CP936", u"windows-936", u"EUC-CN",
                   u"chinese", u"csGB2312", u"csISO58GB231280", u"iso-ir-58"},
                  ReadCharGB18030);
  // The multi-byte sets the system's converter reads; without it a page in one
  // keeps its bytes.
  const auto multiByte = [](std::initializer_list<std::u16string_view> names, THxUnicodeReadCharFunc decoder) {
    // Skipped names stay unknown, so ChooseCharSet reports Unreadable if no other name helps.
    if (mv::html::decoderAvailable(decoder)) RegisterCharSet(names, decoder);
  };
  multiByte({u"EUC-KR", u"CP949", u"windows-949", u"UHC", u"ks_c_5601-1987", u"ks_c_5601-1989", u"ksc5601",
             u"ksc_5601", u"korean", u"csEUCKR", u"csKSC56011987", u"iso-ir-149"},
            ReadCharEucKr);
  multiByte({u"Shift_JIS", u"shift-jis", u"sjis", u"x-sjis", u"ms_kanji", u"csShiftJIS", u"windows-31j", u"CP932",
             u"MS932"},
            ReadCharShiftJis);
  multiByte({u"EUC-JP", u"x-euc-jp", u"csEUCPkdFmtJapanese"}, ReadCharEucJp);
  multiByte({u"ISO-2022-JP", u"csISO2022JP"}, ReadCharIso2022Jp);
  // All six names share one decoder, the Hong Kong variant included.
  multiByte({u"Big5", u"Big5-HKSCS", u"cn-big5", u"csBig5", u"x-x-big5", u"CP950"}, ReadCharBig5);
}

#include "document/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "document/stored_pages.h"
#include "engine/link_placement.h"
#include "engine/base_links.h"
#include "engine/bulk_links_file.h"
#include "engine/links_index.h"
#include "engine/project_settings.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/hex_digit.h"
#include "foundation/local_path.h"
#include "foundation/url_toolbox.h"
#include "storage/byte_order.h"
#include "storage/container_format.h"
#include "storage/name_case_table.h"
#include "storage/result_codes.h"
#include "storage/storage_object.h"
#include "storage/vault_api.h"

namespace mv {

namespace {

using namespace project;

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::u16string& out, char16_t c) {
  out += u'%';
  out += char16_t(kHex[(c >> 4) & 15]);
  out += char16_t(kHex[c & 15]);
}

bool emailNameNeedsEscape(unsigned char c) { return c < 0x20 || std::strchr("%:/\\?*<>|", c) != nullptr; }

// The characters the container refuses in a name (it splits paths at ":"
// too) that the local path rule can leave in a component: control bytes from
// a host, directory or query, "<" ">" from a host, a second ":".
bool refusedInName(char16_t c) {
  switch (c) {
    case u'/': case u'?': case u'*': case u':': case u'<': case u'>': case u'|': return true;
    default: return c < 0x20;
  }
}

std::u16string folderPart(const std::u16string& name) {
  const size_t slash = name.rfind(kPathSeparator);
  return slash == std::u16string::npos ? std::u16string() : name.substr(0, slash);
}

// A missing folder on the way is "no such file" too.
bool exists(TVaultStorage& s, const std::u16string& name) {
  try {
    return s.FileExists(name);
  } catch (const EVaultError& e) {
    if (e.ErrorCode == vrPathNotFound) return false;
    throw;
  }
}

// What a name is in the container, from one lookup (a missing folder on the
// way too is Absent).
enum class TNameState { Absent, File, Folder };

TNameState nameState(TVaultStorage& s, const std::u16string& name) {
  uint32_t attributes = 0;
  const int32_t rc = VaultGetFileAttributes(s.Handle(), name.c_str(), attributes);
  if (rc == vrPathNotFound || rc == vrFileNotFound) return TNameState::Absent;
  if (rc != 0) throwStorageResult(rc);
  return attributes & kFolderAttribute ? TNameState::Folder : TNameState::File;
}

bool isFolder(TVaultStorage& s, const std::u16string& name) {
  return exists(s, name) && (s.GetFileAttributes(name) & kFolderAttribute) != 0;
}

void deleteAll(TVaultStorage& s, const std::u16string& name) {
  while (exists(s, name)) s.DeleteFile(name);
}

void writeBytes(TVaultStream& stream, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const int32_t chunk = int32_t(std::min<size_t>(bytes.size() - done, 1u << 30));
    stream.WriteBuffer(bytes.data() + done, chunk);
    done += size_t(chunk);
  }
}

void writeAll(TVaultStream& stream, std::string_view bytes) {
  writeBytes(stream, bytes);
  stream.Close();
}

void writeWhole(TVaultStorage& s, const std::u16string& name, std::string_view bytes) {
  TVaultStream stream(s, name, 0xFFFF);
  writeAll(stream, bytes);
}

// Opens Name new for writing; Folder, its folder, is made only when missing
// (a create that fails tells, no lookup before it).
std::unique_ptr<TVaultStream> createInFolder(TVaultStorage& s, const std::u16string& name,
                                             const std::u16string& folder) {
  int32_t rc = 0;
  if (std::unique_ptr<TVaultStream> file = TVaultStream::TryCreate(s, name, rc)) return file;
  if (folder.empty() || (rc != vrPathNotFound && rc != vrFileNotFound)) throwStorageResult(rc);
  s.ForceDirectories(folder);
  return std::make_unique<TVaultStream>(s, name, 0xFFFF);
}

VaultFileTag textTag(uint16_t id, const std::string& text) {
  const std::u16string wide = ansiToUtf16(text);
  VaultFileTag tag{id, std::vector<uint8_t>(wide.size() * 2)};
  for (size_t i = 0; i < wide.size(); ++i) storeLE16(tag.data.data() + 2 * i, wide[i]);
  return tag;
}

VaultFileTag int32Tag(uint16_t id, int32_t value) {
  VaultFileTag tag{id, std::vector<uint8_t>(4)};
  storeLE32(tag.data.data(), uint32_t(value));
  return tag;
}

VaultFileTag dateTag(uint16_t id, double value) {
  VaultFileTag tag{id, std::vector<uint8_t>(8)};
  storeLEDouble(tag.data.data(), value);
  return tag;
}

[[noreturn]] void damagedTag(uint16_t id) {
  std::string hex;
  for (int shift = 12; shift >= 0; shift -= 4) hex += kHex[(id >> shift) & 15];
  throw EProjectFileError("The project file's tag 0x" + hex + " is damaged");
}

std::string tagText(uint16_t id, const uint8_t* data, size_t size) {
  if (size % 2) damagedTag(id);
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = char16_t(loadLE16(data + 2 * i));
  return utf16ToAnsi(wide);
}

int32_t tagInt32(uint16_t id, const uint8_t* data, size_t size) {
  if (size != 4) damagedTag(id);
  return int32_t(loadLE32(data));
}

double tagDouble(uint16_t id, const uint8_t* data, size_t size) {
  if (size != 8) damagedTag(id);
  return loadLEDouble(data);
}

// Sets the field of one tag; false for an id that is no link tag.
bool applyTag(uint16_t id, const uint8_t* data, size_t size, TFileContentInfo& r) {
  switch (id) {
    case tagContentType: r.ContentType = tagText(id, data, size); break;
    case tagDate: r.Date = tagDouble(id, data, size); break;
    case tagBaseURL: r.BaseURL = tagText(id, data, size); break;
    case tagURL: r.URL = tagText(id, data, size); break;
    case tagErrorText: r.ErrorText = tagText(id, data, size); break;
    case tagReserved1: r.Reserved1 = tagText(id, data, size); break;
    case tagReserved2: r.Reserved2 = tagText(id, data, size); break;
    case tagReserved3: r.Reserved3 = tagText(id, data, size); break;
    case tagLevel: r.Level = tagInt32(id, data, size); break;
    case tagReason: r.Reason = tagText(id, data, size); break;
    case tagSize: r.Size = tagInt32(id, data, size); break;
    case tagState: r.State = tagInt32(id, data, size); break;
    default: return false;
  }
  return true;
}

std::string readDiskFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw EProjectFileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      throw EProjectFileError("Cannot read file \"" + path + "\". " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
  }
  close(fd);
  return bytes;
}

// Runs Write with the storage's page writes held back and passed on together
// at its end (the first failure raised).
template <typename Write>
void inWriteBatch(TVaultStorage& s, Write&& write) {
  s.BeginWriteBatch();
  try {
    write();
  } catch (...) {
    try {
      s.EndWriteBatch();
    } catch (const std::exception&) {
      // The first failure is the one raised.
    }
    throw;
  }
  s.EndWriteBatch();
}

// Content blocks go from a record into the container through a buffer of
// this size.
constexpr size_t kRecordCopyBlock = 256 * 1024;
// The most ReadStorageFile asks the container for in one read.
constexpr int64_t kWholeReadLimit = 64 * 1024 * 1024;

std::u16string longFieldsName(const std::u16string& name) { return name + std::u16string(kLongFieldsSuffix); }

// What a link file's name, its temporary name and its long-fields companion
// are in the container, from one lookup of their folder.
struct TLinkNames {
  TNameState Name = TNameState::Absent;
  bool Temp = false;
  bool LongFields = false;
};

TNameState stateOf(uint32_t attributes, bool found) {
  if (!found) return TNameState::Absent;
  return attributes & kFolderAttribute ? TNameState::Folder : TNameState::File;
}

TLinkNames linkNames(TVaultStorage& s, const std::u16string& name, const std::u16string& folder) {
  const size_t slash = name.rfind(kPathSeparator);
  const std::u16string_view leaf = slash == std::u16string::npos ? std::u16string_view(name)
                                                                 : std::u16string_view(name).substr(slash + 1);
  TLinkNames names;
  if (leaf.empty()) {
    // No leaf to look up in a folder: each name on its own.
    names.Name = nameState(s, name);
    names.Temp = exists(s, name + std::u16string(kLinkFileTempSuffix));
    names.LongFields = exists(s, longFieldsName(name));
    return names;
  }
  const std::u16string temp = std::u16string(leaf) + std::u16string(kLinkFileTempSuffix);
  const std::u16string companion = std::u16string(leaf) + std::u16string(kLongFieldsSuffix);
  const std::u16string_view leaves[3] = {leaf, temp, companion};
  bool found[3] = {};
  uint32_t attributes[3] = {};
  raiseStorageResult(VaultGetFolderEntryAttributes(s.Handle(), folder.c_str(), leaves, 3, found, attributes));
  names.Name = stateOf(attributes[0], found[0]);
  names.Temp = found[1];
  names.LongFields = found[2];
  return names;
}

// The tags of a record that fit a file tag; the fields longer than that keep
// their first bytes in their tags and go whole into Long.
std::vector<VaultFileTag> fittingTags(TVaultStorage& s, const TFileContentInfo& record, std::string& Long) {
  std::vector<VaultFileTag> tags = RecordTags(record);
  const uint32_t room = std::min(MaxRecordData(*s.Handle()), kLongFieldPrefix) & ~1u;
  auto append = [&](uint16_t id, const void* data, uint32_t length) {
    uint8_t head[6];
    storeLE16(head, id);
    storeLE32(head + 2, length);
    Long.append(reinterpret_cast<const char*>(head), sizeof head);
    Long.append(static_cast<const char*>(data), length);
  };
  for (VaultFileTag& tag : tags) {
    // A field of exactly the room goes too: a full tag always has its
    // companion, so a companion that is missing tells.
    if (tag.data.size() < room) continue;
    append(tag.tag, tag.data.data(), uint32_t(tag.data.size()));
    tag.data.resize(room);
  }
  if (!Long.empty()) {
    uint8_t digest[4];
    storeLE32(digest, uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(Long.data()), Long.size())));
    append(tagDigest, digest, sizeof digest);
  }
  return tags;
}

// Writes or removes the companion of a link file's long fields; Present:
// whether it may be there.
void writeLongFields(TVaultStorage& s, const std::u16string& name, const std::string& Long, bool Present = true) {
  const std::u16string companion = longFieldsName(name);
  if (Long.empty()) {
    if (Present) deleteAll(s, companion);
    return;
  }
  writeWhole(s, companion, Long);
}

void writeRecordFile(TVaultStorage& s, const TFileContentInfo& record, const TRecordContent* content,
                     const std::u16string& name) {
  std::vector<VaultFileTag> tags;
  std::string longFields;
  if (!record.Deleted) tags = fittingTags(s, record, longFields);
  // The pages a record changes (its header page takes each tag) go to disk
  // together, each once.
  inWriteBatch(s, [&] {
    const std::u16string folder = folderPart(name);
    // One left by a save that failed.
    const std::u16string temp = name + std::u16string(kLinkFileTempSuffix);
    if (record.Deleted) {
      deleteAll(s, temp);
      deleteAll(s, longFieldsName(name));
      deleteAll(s, name);
      // Only the link's own folder goes, and only when it is left empty.
      if (!folder.empty() && isFolder(s, folder) && s.IsDirectoryEmpty(folder)) s.DeleteFile(folder);
      return;
    }
    const TLinkNames names = linkNames(s, name, folder);
    if (names.Temp) deleteAll(s, temp);
    // A file there is replaced whole in one move, once the new one is
    // written: a write that fails leaves it as it was.
    const bool replacing = names.Name == TNameState::File;
    if (names.Name == TNameState::Folder) deleteAll(s, name);
    const std::u16string& target = replacing ? temp : name;
    const std::unique_ptr<TVaultStream> file = createInFolder(s, target, folder);
    TVaultStream& stream = *file;
    uLong digest = crc32_z(0, nullptr, 0);
    if (!content) {
      const std::string_view bytes = record.Content ? std::string_view(*record.Content) : std::string_view();
      digest = crc32_z(digest, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
      writeBytes(stream, bytes);
    } else {
      const uint64_t size = content->Size();
      const auto buffer =
          std::make_unique<char[]>(size_t(std::min<uint64_t>(std::max<uint64_t>(size, 1), kRecordCopyBlock)));
      for (uint64_t done = 0; done < size;) {
        const size_t n = content->Read(done, buffer.get(), size_t(std::min<uint64_t>(kRecordCopyBlock, size - done)));
        if (n == 0) throw EProjectFileError("The content of " + record.URL.substr(0, 300) + " ended early");
        digest = crc32_z(digest, reinterpret_cast<const Bytef*>(buffer.get()), n);
        stream.WriteBuffer(buffer.get(), int32_t(n));
        done += n;
      }
    }
    tags.push_back(int32Tag(tagDigest, int32_t(uint32_t(digest))));
    // Through the open file: no second lookup, stored with its close.
    stream.SetTags(tags);
    stream.Close();
    writeLongFields(s, name, longFields, names.LongFields);
    if (replacing) s.MoveFileReplacing(temp, name);
  });
}

void writePageRecordFile(TVaultStorage& s, std::string_view source, const std::u16string& name) {
  TFileContentInfo record;
  ReadPageRecord(record, source, true);
  writeRecordFile(s, record, nullptr, name);
}

void writeNamedFile(TVaultStorage& s, std::string_view source, const std::u16string& name) {
  const std::u16string temp = name + std::u16string(kNamedFileTempSuffix);
  deleteAll(s, temp);
  const std::u16string folder = folderPart(name);
  if (!folder.empty()) s.ForceDirectories(folder);
  inWriteBatch(s, [&] { writeWhole(s, temp, source); });
  s.MoveFileReplacing(temp, name);
}

}  // namespace

bool StorageFileExists(TVaultStorage& Storage, const std::u16string& Name) { return exists(Storage, Name); }

bool IsLinkFileTemp(std::u16string_view Name) {
  return Name.ends_with(kLinkFileTempSuffix) || Name.ends_with(kLongFieldsSuffix);
}

namespace {

std::string* textField(uint16_t id, TFileContentInfo& r) {
  switch (id) {
    case tagContentType: return &r.ContentType;
    case tagBaseURL: return &r.BaseURL;
    case tagURL: return &r.URL;
    case tagErrorText: return &r.ErrorText;
    case tagReserved1: return &r.Reserved1;
    case tagReserved2: return &r.Reserved2;
    case tagReserved3: return &r.Reserved3;
    case tagReason: return &r.Reason;
    default: return nullptr;
  }
}

[[noreturn]] void damagedLongFields() { throw EProjectFileError("The long fields of a link file are damaged"); }

// Applies a companion's fields over the heads their tags gave Record. It must
// read to its end, match its digest when it has one (older files have none),
// and each text must go on from its tag's head and hold no zero unit (a cut
// or a repair leaves zero bytes).
void applyLongFields(const std::string& bytes, TFileContentInfo& Record) {
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 6) damagedLongFields();
    const auto* head = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint16_t id = loadLE16(head);
    const uint32_t length = loadLE32(head + 2);
    if (bytes.size() - at - 6 < length) damagedLongFields();
    const uint8_t* data = head + 6;
    if (id == tagDigest) {
      if (length != 4 || at + 6 + length != bytes.size() ||
          uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), at)) != loadLE32(data))
        damagedLongFields();
      return;
    }
    if (std::string* text = textField(id, Record)) {
      if (length % 2) damagedLongFields();
      for (uint32_t i = 0; i < length; i += 2)
        if (loadLE16(data + i) == 0) damagedLongFields();
      const std::string head = *text;
      applyTag(id, data, length, Record);
      if (text->compare(0, head.size(), head) != 0) damagedLongFields();
    } else {
      applyTag(id, data, length, Record);
    }
    at += 6 + length;
  }
}

}  // namespace

std::optional<bool> ContentMatchesDigest(TVaultStorage& Storage, const std::u16string& Name, uint32_t Digest,
                                         uint64_t MaxBytes, uint64_t* Size) {
  try {
    TVaultStream stream(Storage, Name, 0x20);
    const int64_t size = stream.GetSize64();
    if (Size) *Size = uint64_t(std::max<int64_t>(size, 0));
    if (size < 0 || uint64_t(size) > MaxBytes) return std::nullopt;
    const auto buffer = std::make_unique<char[]>(size_t(std::min<uint64_t>(std::max<int64_t>(size, 1), kRecordCopyBlock)));
    uLong crc = crc32_z(0, nullptr, 0);
    for (int64_t done = 0; done < size;) {
      const int32_t n = stream.Read(buffer.get(), int32_t(std::min<int64_t>(size - done, kRecordCopyBlock)));
      if (n <= 0) return false;
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.get()), size_t(n));
      done += n;
    }
    stream.Close();
    return uint32_t(crc) == Digest;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The digest tag among a file's tags, when it has one.
std::optional<uint32_t> DigestOfTags(const std::vector<VaultFileTag>& Tags) {
  for (const VaultFileTag& tag : Tags)
    if (tag.tag == tagDigest && tag.data.size() == 4) return loadLE32(tag.data.data());
  return std::nullopt;
}

}  // namespace

uint32_t ContentDigest(std::string_view Bytes) {
  return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(Bytes.data()), Bytes.size()));
}

std::optional<uint32_t> ListedDigest(const VaultFolderListing& Listing, const VaultFolderListing::Entry& File) {
  for (const VaultFolderListing::Tag* tag = Listing.tagsBegin(File); tag != Listing.tagsEnd(File); ++tag)
    if (tag->id == tagDigest && tag->length == 4) return loadLE32(Listing.data(*tag));
  return std::nullopt;
}

namespace {

// Whether a Ready page's content matches its digest.
bool contentMatches(TVaultStorage& Storage, const std::u16string& Name, uint32_t Digest) {
  return ContentMatchesDigest(Storage, Name, Digest, UINT64_MAX).value_or(false);
}

void setState(TVaultStorage& Storage, const std::u16string& Name, int32_t State) {
  const VaultFileTag tag = int32Tag(tagState, State);
  Storage.SetFileTag(Name, tag.tag, tag.data.data(), uint32_t(tag.data.size()));
}

// Removes a link file and its companion; false when it cannot be.
bool removeLinkFile(TVaultStorage& Storage, const std::u16string& Name) {
  try {
    deleteAll(Storage, longFieldsName(Name));
    deleteAll(Storage, Name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Where the container keeps URL's page: the name of its file and whether
// that file is there (false: the first free slot). Nullopt when URL gives no
// name or every slot holds another page.
struct TPageSlot {
  std::u16string Name;
  bool Held = false;
};
std::optional<TPageSlot> pageSlotOf(TVaultStorage& Storage, const std::u16string& URL) {
  const std::u16string base = StorageNameOf(URL);
  if (base.empty()) return std::nullopt;
  for (int slot = 1; slot < 1000; ++slot) {
    std::u16string name = StorageSlotName(base, slot);
    TFileContentInfo fields;
    TTagSet found = 0;
    try {
      if (!ReadStorageTagsIfAny(Storage, name, fields, found)) return TPageSlot{std::move(name), false};
      if (found & kMayHaveLongFields) ReadLongFields(Storage, name, fields);
    } catch (const std::exception&) {
      continue;  // a damaged file of this name is looked at on its own
    }
    if (StoredUrlIsExactly(fields.URL, URL)) return TPageSlot{std::move(name), true};
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Whether the crawl takes links from a page of this content type.
bool holdsLinks(const std::string& ContentType) {
  std::string type = ContentType;
  for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  return type.find("html") != std::string::npos || type.find("css") != std::string::npos;
}

size_t slotMarkAt(std::u16string_view name);

// A stored page whose links may be looked for again: its bytes matched its
// digest. Misnamed: its URL tag is damaged (see TMisnamedFile).
struct TLinkHolder {
  std::u16string Name;
  std::string URL;
  int32_t Level = 0;
  bool Misnamed = false;
};

// A link file whose URL tag gives another name than the file's: the tag was
// damaged. The link of an intact page whose storage name is the file's gives
// the URL back; a file no link claims goes.
struct TMisnamedFile {
  std::u16string Name;
  TFileContentInfo Fields;
  bool WasReady = false;  // Ready, or no state tag
  bool Intact = false;    // its bytes match its digest
  bool Claimed = false;
};

// The folded storage names a misnamed file may be the page of: its name, and
// its name without its slot mark.
std::unordered_map<std::u16string, size_t> misnamedByName(const std::vector<TMisnamedFile>& Files) {
  std::unordered_map<std::u16string, size_t> out;
  const auto fold = [](std::u16string Name) {
    for (char16_t& c : Name) c = NameLowerCase(c);
    return Name;
  };
  for (size_t i = 0; i < Files.size(); ++i) {
    const std::u16string& name = Files[i].Name;
    out.emplace(fold(name), i);
    if (const int slot = StorageSlotOf(name); slot > 1) {
      const size_t at = slotMarkAt(name);
      const size_t mark = name.rfind(u'~', at);
      out.emplace(fold(name.substr(0, mark) + name.substr(at)), i);
    }
  }
  return out;
}

// The most of a stored page read for its links.
constexpr size_t kMaxStoredHead = size_t(64) << 20;

// The head of the stored page Name into Head: its bytes up to its content
// marker's line and a little more (its links), never more than kMaxStoredHead
// (a head cut there reads as no links).
void readStoredHead(TVaultStorage& Storage, const std::u16string& Name, std::string& Head) {
  Head.clear();
  TVaultStream stream(Storage, Name, 0x20);
  const auto sameLetter = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  char buffer[16384];
  while (Head.size() < kMaxStoredHead) {
    const int32_t n = stream.Read(buffer, int32_t(sizeof buffer));
    if (n <= 0) break;
    const size_t from = Head.size() - std::min(Head.size(), kStoredContentMarker.size());
    Head.append(buffer, size_t(n));
    if (std::search(Head.begin() + ptrdiff_t(from), Head.end(), kStoredContentMarker.begin(),
                    kStoredContentMarker.end(), sameLetter) != Head.end())
      break;
  }
  stream.Close();
}

// The project's rules and filters, as "settings.dat" holds them; null when it
// holds no crawl settings (a file only the document wrote) or cannot be read.
std::unique_ptr<ProjectSettings> projectRulesOf(TVaultStorage& Storage) {
  try {
    MemIni ini;
    if (!ReadSettingsFile(Storage, ini) || !ini.sectionExists("FGeneral")) return nullptr;
    auto rules = std::make_unique<ProjectSettings>();
    applyNewProjectDefaults(*rules);
    rules->LoadSettings(ini, false);
    return rules;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Files the links of the intact stored pages Holders that no list holds (no
// link file, no line of "BulkLinks.dat"): the links whose files were lost are
// found again without fetching the pages that hold them. The project's rules
// place each as the crawl's admission does (queued, ignored, an e-mail
// address, or not kept); a file without them queues every link but addresses.
// A link that gives a misnamed file's name gives it its URL back.
void queueLostLinks(TVaultStorage& Storage, std::vector<TLinkHolder>& Holders,
                    std::vector<TMisnamedFile>& Misnamed, TDamagedPages& Out) {
  const std::unordered_map<std::u16string, size_t> misnamed = misnamedByName(Misnamed);
  // The misnamed pages' own links last: their URLs are known by then.
  std::stable_partition(Holders.begin(), Holders.end(), [](const TLinkHolder& h) { return !h.Misnamed; });
  // A misnamed file whose storage name is URL's, not yet claimed, takes URL
  // as its own: Ready when its bytes are whole, else queued.
  auto claim = [&](const std::u16string& URL, const std::string& Link) {
    if (misnamed.empty()) return false;
    std::u16string key = StorageNameOf(URL);
    for (char16_t& c : key) c = NameLowerCase(c);
    const auto it = misnamed.find(key);
    if (it == misnamed.end() || Misnamed[it->second].Claimed || !StoredNameFits(Misnamed[it->second].Name, URL))
      return false;
    TMisnamedFile& file = Misnamed[it->second];
    TFileContentInfo kept = file.Fields;
    kept.URL = Link;
    if (file.WasReady) kept.State = file.Intact ? 0 : 1;  // lsReady, lsQueue
    WriteStorageRecordTags(Storage, kept, file.Name);
    file.Claimed = true;
    if (file.WasReady && !file.Intact) ++Out.Queued;
    for (TLinkHolder& holder : Holders)
      if (holder.Misnamed && holder.Name == file.Name) holder.URL = Link;
    return true;
  };
  const std::unique_ptr<ProjectSettings> rules = projectRulesOf(Storage);
  TNimbBaseLinks bulk(true);
  try {
    LoadBulkLinks(bulk, Storage);
  } catch (const std::exception&) {
    // A damaged list of links waiting: what it held is queued here.
  }
  std::unordered_set<std::string> seen;
  std::string head;
  for (const TLinkHolder& holder : Holders) {
    try {
      readStoredHead(Storage, holder.Name, head);
    } catch (const std::exception&) {
      continue;
    }
    const StoredPage page = readStoredPage(head);
    for (const std::string& link : page.Links) {
      if (!seen.insert(link).second) continue;
      const bool mail = url::protocol(link) == upkMail;
      // Without the project's settings nothing says it keeps addresses.
      if (mail && !rules) continue;
      try {
        PNimbLink found;
        auto makeLink = [&] {
          found = TNimbLink::Create(ansiToUtf16(holder.URL));
          found->SetStoredLinkText(ansiToUtf16(link));
          found->Level = holder.Level + 1;
        };
        if (mail) makeLink();
        // An address is kept under the address alone.
        const std::u16string url = mail ? found->URL() : ansiToUtf16(link);
        const std::optional<TPageSlot> slot = pageSlotOf(Storage, url);
        if (!slot || slot->Held || (!mail && claim(url, link)) || bulk.ContainsURL(erAggresive, url)) continue;
        if (!found) makeLink();
        TFileContentInfo record;
        record.URL = utf16ToAnsi(url);
        record.BaseURL = holder.URL;
        record.Level = found->Level;
        record.State = 1;  // lsQueue
        record.Date = TodayDate();
        if (rules) {
          switch (PlaceNewLink(*rules, *found)) {
            case TLinkPlace::Queue: break;
            case TLinkPlace::Ignored:
              record.State = 3;  // lsIgnored
              record.Reason = utf16ToAnsi(found->Reason());
              break;
            case TLinkPlace::Email: record.State = 4; break;  // lsEmail
            case TLinkPlace::Dropped: continue;
          }
        }
        WriteStorageRecord(Storage, record, nullptr, slot->Name);
      } catch (const std::exception&) {
        // What cannot be written is found when its page is fetched again.
      }
    }
  }
}

}  // namespace

TDamagedPages QueueDamagedPages(TVaultStorage& Storage, bool Repaired, bool RefindLostLinks) {
  TDamagedPages out;
  std::vector<std::u16string> folders{u""};
  // The Ready pages that hold links and whose bytes are whole: where the
  // links of the files lost are found again.
  std::vector<TLinkHolder> linkHolders;
  std::vector<TMisnamedFile> misnamed;
  VaultFolderListing listing;
  while (!folders.empty()) {
    const std::u16string folder = std::move(folders.back());
    folders.pop_back();
    Storage.ListFolder(folder, kFolderAttribute | kFileAttribute, kFirstLinkTag, tagDigest, listing);
    const std::u16string base = folder.empty() ? folder : folder + kPathSeparator;
    for (const VaultFolderListing::Entry& e : listing.entries) {
      const std::u16string name = base + std::u16string(listing.name(e));
      if (e.attributes & kFolderAttribute) {
        folders.push_back(name);
        continue;
      }
      if (folder.empty()) continue;
      if (IsLinkFileTemp(name)) {
        // A companion whose link file the repair lost goes with it.
        const std::u16string_view leaf(name);
        if (Repaired && leaf.ends_with(kLongFieldsSuffix) &&
            !exists(Storage, std::u16string(leaf.substr(0, leaf.size() - kLongFieldsSuffix.size()))))
          (void)removeLinkFile(Storage, name);
        continue;
      }
      TFileContentInfo fields;
      TTagSet found = 0;
      std::optional<uint32_t> digest;
      bool readable = e.result == 0;
      if (readable) {
        try {
          found = RecordFromTags(listing, e, fields);
        } catch (const std::exception&) {
          readable = false;
        }
        digest = ListedDigest(listing, e);
      }
      if (!readable) {
        // Nothing tells whose page it was: it goes.
        if (Repaired && removeLinkFile(Storage, name)) ++out.Removed;
        continue;
      }
      const TFileContentInfo heads = fields;
      bool longWhole = true;
      if (found & kMayHaveLongFields) {
        try {
          // After a repair a full tag without its companion is a companion lost.
          if (Repaired && !exists(Storage, longFieldsName(name))) damagedLongFields();
          ReadLongFields(Storage, name, fields);
        } catch (const std::exception&) {
          longWhole = false;
        }
      }
      if (!longWhole) {
        if (heads.URL.size() >= kLongFieldPrefix / 2) {
          // Its URL is lost: the page goes; the page it was found on gives it
          // back below when that page is whole.
          if (removeLinkFile(Storage, name)) ++out.Removed;
          continue;
        }
        // Its URL is whole: queued again with the heads of its other long fields.
        TFileContentInfo kept = heads;
        if (kept.BaseURL.size() >= kLongFieldPrefix / 2) kept.BaseURL = kept.URL;
        const bool wasReady = !HasTag(found, tagState) || kept.State == 0;
        kept.State = wasReady ? 1 : kept.State;  // lsQueue
        WriteStorageRecordTags(Storage, kept, name);
        if (wasReady) ++out.Queued;
        continue;
      }
      // A file without a state tag loads as Ready.
      const int32_t state = HasTag(found, tagState) ? fields.State : 0;
      if (HasTag(found, tagURL) && state != 4 && !StoredNameFits(name, ansiToUtf16(fields.URL))) {
        // Its URL tag is damaged (an e-mail's name is its address's own).
        TMisnamedFile& file = misnamed.emplace_back();
        file.Name = name;
        file.WasReady = state == 0;
        file.Intact = file.WasReady && digest && contentMatches(Storage, name, *digest);
        if (file.Intact && holdsLinks(fields.ContentType)) linkHolders.push_back({name, fields.URL, fields.Level, true});
        file.Fields = std::move(fields);
        continue;
      }
      if (state != 0) continue;
      if (digest ? contentMatches(Storage, name, *digest) : !Repaired) {
        if (digest && holdsLinks(fields.ContentType)) linkHolders.push_back({name, fields.URL, fields.Level});
        continue;
      }
      setState(Storage, name, 1);  // lsQueue
      ++out.Queued;
    }
  }
  // A repair may have lost link files whole, a file removed here took its
  // link with it, and a damaged URL tag lost its page's URL.
  if (!RefindLostLinks || !(Repaired || out.Removed > 0 || !misnamed.empty())) return out;
  queueLostLinks(Storage, linkHolders, misnamed, out);
  // A page whose URL no intact page gives back cannot be listed: it goes.
  for (const TMisnamedFile& file : misnamed)
    if (!file.Claimed && removeLinkFile(Storage, file.Name)) ++out.Removed;
  return out;
}

void ReadLongFields(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record) {
  const std::u16string companion = longFieldsName(Name);
  if (!exists(Storage, companion)) return;
  std::string bytes;
  ReadStorageFile(Storage, companion, bytes);
  applyLongFields(bytes, Record);
}

// How many pages at the file's end the open looks at.
constexpr uint64_t kTailCheckPages = 1024;

bool ProjectFileCutShort(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto readAt = [&](uint8_t* buffer, size_t count, uint64_t at) {
    for (size_t done = 0; done < count;) {
      const ssize_t n = ::pread(fd, buffer + done, count - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  // Page 0 is a map page whose own entry holds the page size's shift.
  uint8_t own[2];
  if (size < sizeof own || !readAt(own, sizeof own, 0)) return false;
  const uint32_t shift = loadLE16(own);
  if (!IsValidPageShift(shift)) return false;
  const uint64_t pageSize = uint64_t(1) << shift;
  if (size % pageSize != 0) return true;
  // The last map page: its entries past the end must be free.
  const uint64_t pages = size / pageSize;
  const uint64_t perMap = pageSize / 2;
  const uint64_t lastMap = (pages - 1) / perMap * perMap;
  std::vector<uint8_t> map(size_t(pageSize), 0);
  if (!readAt(map.data(), map.size(), lastMap * pageSize)) return false;
  if (loadLE16(map.data()) != shift) return true;  // page 0 is one: this one is damaged
  for (uint64_t entry = pages - lastMap; entry < perMap; ++entry)
    if (loadLE16(map.data() + MapEntryOffset(uint32_t(entry))) != ptFree) return true;
  // The header's own word that the file is damaged.
  std::vector<uint8_t> page(size_t(pageSize), 0);
  if (pages < 3 || !readAt(page.data(), page.size(), pageSize)) return false;
  if (PageType(page.data()) != ptHeader) return true;
  if (loadLE32(page.data() + hoFlags) & hfCorrupted) return true;
  // The last pages in use (what a write cut off or zeroed lies there): each
  // has its map's type and its own index.
  uint64_t mapAt = lastMap;
  for (uint64_t i = pages - 1; i >= 2 && i + kTailCheckPages >= pages; --i) {
    if (IsMapPageIndex(uint32_t(i), uint32_t(pageSize))) continue;
    const uint64_t m = i / perMap * perMap;
    if (m != mapAt) {
      if (!readAt(map.data(), map.size(), m * pageSize)) return false;
      if (loadLE16(map.data()) != shift) return true;
      mapAt = m;
    }
    const uint16_t type = loadLE16(map.data() + MapEntryOffset(uint32_t(i - m)));
    if (type == ptFree) continue;
    if (!readAt(page.data(), kPageHeaderSize, i * pageSize)) return false;
    if (PageType(page.data()) != type || loadLE32(page.data() + phOwnIndex) != i) return true;
  }
  return false;
}

namespace {
std::mutex hookMutex;
std::function<void(TVaultStorage&)> storageHook;
}  // namespace

void SetProjectStorageHook(std::function<void(TVaultStorage& Storage)> Hook) {
  std::lock_guard guard(hookMutex);
  storageHook = std::move(Hook);
}

void SetupProjectStorage(TVaultStorage& Storage) {
  Storage.SetPageSize(kPageSize);
  Storage.SetLogo(std::u16string(kLogo));
  Storage.SetAutoCompact(kAutoCompact);
  Storage.SetUseTransactions(kUseTransactions);
  Storage.SetCaseSensitive(kCaseSensitive);
  Storage.SetBuffering(kBuffering);
  Storage.SetPathSeparator(kPathSeparator);
  std::function<void(TVaultStorage&)> hook;
  {
    std::lock_guard guard(hookMutex);
    hook = storageHook;
  }
  if (hook) hook(Storage);
}

std::string EscapeEmailName(std::string_view Address) {
  std::string out;
  out.reserve(Address.size());
  for (char c : Address) {
    const auto u = static_cast<unsigned char>(c);
    if (!emailNameNeedsEscape(u)) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

std::string UnescapeEmailName(std::string_view Name) {
  std::string out;
  out.reserve(Name.size());
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Name[i] == '%' && i + 2 < Name.size() && hexDigitValue(Name[i + 1]) >= 0 &&
        hexDigitValue(Name[i + 2]) >= 0) {
      out += char(hexDigitValue(Name[i + 1]) * 16 + hexDigitValue(Name[i + 2]));
      i += 2;
      continue;
    }
    out += Name[i];
  }
  return out;
}

std::u16string StorageNameOf(std::u16string_view URL, std::u16string_view DefaultName) {
  std::u16string name = localPathOf(URL, DefaultName);
  if (name.empty()) return name;
  const std::string url = urlTextToAnsi(URL);
  if (url::protocol(url) == upkMail)
    return std::u16string(kEmailFolder) + kPathSeparator + ansiToUtf16(EscapeEmailName(url));
  // Names the container takes stay as the rule gives them.
  if (std::find_if(name.begin(), name.end(), refusedInName) == name.end()) return name;
  std::u16string safe;
  for (char16_t c : name) {
    if (refusedInName(c))
      appendEscaped(safe, c);
    else
      safe += c;
  }
  return safe;
}

namespace {

// Where a slot's "~N" goes in a name: before the last part's extension, or at
// its end when it has none.
size_t slotMarkAt(std::u16string_view name) {
  const size_t slash = name.rfind(kPathSeparator);
  const size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos || dot <= start ? name.size() : dot;
}

}  // namespace

std::u16string StorageSlotName(const std::u16string& Name, int Slot) {
  if (Slot <= 1) return Name;
  const size_t at = slotMarkAt(Name);
  return Name.substr(0, at) + u'~' + ansiToUtf16(std::to_string(Slot)) + Name.substr(at);
}

int StorageSlotOf(std::u16string_view Name) {
  const size_t slash = Name.rfind(kPathSeparator);
  const size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
  const size_t end = slotMarkAt(Name);
  size_t digits = end;
  while (digits > start && Name[digits - 1] >= u'0' && Name[digits - 1] <= u'9' && end - digits < 9) --digits;
  if (digits == end || digits < start + 2 || Name[digits - 1] != u'~' || Name[digits] == u'0') return 1;
  int slot = 0;
  for (size_t i = digits; i < end; ++i) slot = slot * 10 + (Name[i] - u'0');
  return slot;
}

bool StoredNameFits(std::u16string_view Name, std::u16string_view URL) {
  const std::u16string base = StorageNameOf(URL);
  const auto sameName = [&](std::u16string_view Spelled) {
    return Spelled.size() == Name.size() &&
           std::equal(Spelled.begin(), Spelled.end(), Name.begin(),
                      [](char16_t a, char16_t b) { return NameLowerCase(a) == NameLowerCase(b); });
  };
  const int slot = StorageSlotOf(Name);
  if (!base.empty() && (sameName(base) || (slot > 1 && sameName(StorageSlotName(base, slot))))) return true;
  // A URL with characters outside 8 bits: the tag holds "?" for each, the
  // name the escape of each ("%" and 3 or 4 hex digits): the tag cannot say.
  if (URL.find(u'?') == std::u16string_view::npos) return false;
  for (size_t at = Name.find(u'%'); at != std::u16string_view::npos; at = Name.find(u'%', at + 1)) {
    size_t digits = 0;
    while (at + 1 + digits < Name.size() && digits < 4 && hexDigitValue(char(Name[at + 1 + digits])) >= 0 &&
           Name[at + 1 + digits] < 0x80)
      ++digits;
    if (digits >= 3) return true;
  }
  return false;
}

std::u16string StoredPageKey(std::u16string_view URL) {
  // The tag holds the URL as 8-bit text: every URL is compared in that form.
  std::u16string text = ansiToUtf16(utf16ToAnsi(URL));
  text.erase(std::min(text.find(u'#'), text.size()));
  std::string key = linkUrlIdentityKey(text);
  const size_t scheme = key.find("://");
  if (scheme != std::string::npos) key.erase(0, std::min(key.find_first_of("/?", scheme + 3), key.size()));
  return ansiToUtf16(key);
}

namespace {

// Whether the 8-bit text is URL unit for unit, all ASCII: then both give the
// same keys, not worked out (a record is mostly asked for by its own URL).
bool sameAsciiText(std::string_view Stored, std::u16string_view URL) {
  if (Stored.size() != URL.size()) return false;
  for (size_t i = 0; i < Stored.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Stored[i]);
    if (c >= 0x80 || char16_t(c) != URL[i]) return false;
  }
  return true;
}

}  // namespace

bool StoredUrlIs(std::string_view Stored, std::u16string_view URL) {
  return Stored.empty() || sameAsciiText(Stored, URL) || StoredPageKey(ansiToUtf16(Stored)) == StoredPageKey(URL);
}

std::u16string StoredHostKey(std::u16string_view URL) {
  std::u16string text = ansiToUtf16(utf16ToAnsi(URL));
  text.erase(std::min(text.find(u'#'), text.size()));
  std::string key = linkUrlIdentityKey(text);
  const size_t scheme = key.find("://");
  key.resize(scheme == std::string::npos ? 0 : std::min(key.find_first_of("/?", scheme + 3), key.size()));
  return ansiToUtf16(key);
}

bool StoredUrlIsExactly(std::string_view Stored, std::u16string_view URL) {
  if (Stored.empty() || sameAsciiText(Stored, URL)) return true;
  const std::u16string stored = ansiToUtf16(Stored);
  return StoredPageKey(stored) == StoredPageKey(URL) && StoredHostKey(stored) == StoredHostKey(URL);
}

std::vector<VaultFileTag> RecordTags(const TFileContentInfo& r) {
  std::vector<VaultFileTag> tags;
  for (TProjectTag id : kTagWriteOrder) {
    switch (id) {
      case tagContentType:
        if (!r.ContentType.empty()) tags.push_back(textTag(id, r.ContentType));
        break;
      case tagDate:
        tags.push_back(dateTag(id, r.Date));
        break;
      case tagBaseURL:
        if (!r.BaseURL.empty()) tags.push_back(textTag(id, r.BaseURL));
        break;
      case tagURL:
        if (!r.URL.empty()) tags.push_back(textTag(id, r.URL));
        break;
      case tagErrorText:
        if (!r.ErrorText.empty()) tags.push_back(textTag(id, r.ErrorText));
        break;
      case tagReserved1:
        if (!r.Reserved1.empty()) tags.push_back(textTag(id, r.Reserved1));
        break;
      case tagReserved2:
        if (!r.Reserved2.empty()) tags.push_back(textTag(id, r.Reserved2));
        break;
      case tagReserved3:
        if (!r.Reserved3.empty()) tags.push_back(textTag(id, r.Reserved3));
        break;
      case tagLevel:
        tags.push_back(int32Tag(id, r.Level));
        break;
      case tagReason:
        if (!r.Reason.empty()) tags.push_back(textTag(id, r.Reason));
        break;
      case tagSize:
        if (r.Size != 0) tags.push_back(int32Tag(id, r.Size));
        break;
      case tagState:
        tags.push_back(int32Tag(id, r.State));
        break;
      case tagDigest:
        break;  // written with the content
    }
  }
  return tags;
}

namespace {

TTagSet tagBit(uint16_t id, size_t length) {
  return (TTagSet(1) << (id - 0x8000)) | (length == kLongFieldPrefix ? kMayHaveLongFields : 0);
}

}  // namespace

TTagSet RecordFromTags(const std::vector<VaultFileTag>& Tags, TFileContentInfo& r) {
  TTagSet found = 0;
  for (const VaultFileTag& tag : Tags)
    if (applyTag(tag.tag, tag.data.data(), tag.data.size(), r)) found |= tagBit(tag.tag, tag.data.size());
  return found;
}

TTagSet RecordFromTags(const VaultFolderListing& Listing, const VaultFolderListing::Entry& File,
                       TFileContentInfo& r) {
  TTagSet found = 0;
  for (const VaultFolderListing::Tag* tag = Listing.tagsBegin(File); tag != Listing.tagsEnd(File); ++tag)
    if (applyTag(tag->id, Listing.data(*tag), tag->length, r)) found |= tagBit(tag->id, tag->length);
  return found;
}

TTagSet ReadStorageRecord(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                          bool WithContent) {
  const TTagSet found = RecordFromTags(Storage.GetFileTags(Name, kFirstLinkTag, kLastLinkTag), Record);
  if (found & kMayHaveLongFields) ReadLongFields(Storage, Name, Record);
  if (WithContent) {
    std::string content;
    ReadStorageFile(Storage, Name, content);
    Record.Content = std::move(content);
  }
  return found;
}

void WriteStorageFile(TVaultStorage& Storage, std::string_view Source, const std::u16string& Name,
                      bool AsPageRecord) {
  if (AsPageRecord)
    writePageRecordFile(Storage, Source, Name);
  else
    writeNamedFile(Storage, Source, Name);
}

void WriteStorageRecord(TVaultStorage& Storage, const TFileContentInfo& Fields, const TRecordContent* Content,
                        const std::u16string& Name) {
  writeRecordFile(Storage, Fields, Content, Name);
}

void WriteStorageRecordTags(TVaultStorage& Storage, const TFileContentInfo& Fields, const std::u16string& Name) {
  std::string longFields;
  const std::vector<VaultFileTag> tags = fittingTags(Storage, Fields, longFields);
  inWriteBatch(Storage, [&] {
    Storage.SetFileTags(Name, tags);
    writeLongFields(Storage, Name, longFields);
  });
}

void WriteStorageFileFromDisk(TVaultStorage& Storage, const std::u16string& Name, const std::string& DiskPath,
                              bool AsPageRecord) {
  WriteStorageFile(Storage, readDiskFile(DiskPath), Name, AsPageRecord);
}

namespace {

void readWholeStream(TVaultStream& stream, std::string& Dest) {
  // Room for the whole file at once: growing by blocks would copy it over
  // and over.
  const int64_t size = stream.GetSize64();
  if (size > 0 && uint64_t(size) < Dest.max_size() / 2) Dest.reserve(Dest.size() + size_t(size) + kReadBlockSize);
  // The whole file in one read where it fits: each read looks the file's
  // pages up again and takes the container's locks anew.
  const int32_t block = size > kReadBlockSize && uint64_t(size) < Dest.max_size() / 2
                            ? int32_t(std::min<int64_t>(size, kWholeReadLimit))
                            : kReadBlockSize;
  const size_t start = Dest.size();
  for (;;) {
    const size_t at = Dest.size();
    Dest.resize(at + size_t(block));
    const int32_t n = stream.Read(Dest.data() + at, block);
    Dest.resize(at + size_t(n));
    // Once the whole size is in, another read would grow the string past its
    // room (a copy of all of it) only to find the end.
    if (n < block || (size > 0 && Dest.size() - start >= uint64_t(size))) break;
  }
}

}  // namespace

void ReadStorageFile(TVaultStorage& Storage, const std::u16string& Name, std::string& Dest) {
  TVaultStream stream(Storage, Name, 0x20);
  readWholeStream(stream, Dest);
  stream.Close();
}

bool ReadStorageTagsIfAny(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                          TTagSet& Found, std::optional<uint32_t>* Digest) {
  std::vector<VaultFileTag> tags;
  const uint16_t last = Digest ? uint16_t(tagDigest) : kLastLinkTag;
  if (!Storage.TryGetFileTags(Name, kFirstLinkTag, last, tags)) {
    // Not there, or a file whose tags cannot be read: the latter raises.
    if (!StorageFileExists(Storage, Name)) return false;
    tags = Storage.GetFileTags(Name, kFirstLinkTag, last);
  }
  Found = RecordFromTags(tags, Record);
  if (Digest) *Digest = DigestOfTags(tags);
  if (Found & kMayHaveLongFields) ReadLongFields(Storage, Name, Record);
  return true;
}

bool ReadStorageRecordIfAny(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                            TTagSet& Found, const std::function<bool(const TFileContentInfo&)>& WithContent,
                            std::optional<uint32_t>* Digest) {
  const std::unique_ptr<TVaultStream> stream = TVaultStream::OpenExisting(Storage, Name, 0x20);
  if (!stream) return false;
  const std::vector<VaultFileTag> tags = stream->GetTags(kFirstLinkTag, Digest ? uint16_t(tagDigest) : kLastLinkTag);
  Found = RecordFromTags(tags, Record);
  if (Digest) *Digest = DigestOfTags(tags);
  if (Found & kMayHaveLongFields) ReadLongFields(Storage, Name, Record);
  if (WithContent(Record)) {
    std::string content;
    readWholeStream(*stream, content);
    if (const int64_t size = stream->GetSize64(); size >= 0 && content.size() != uint64_t(size))
      throw EProjectFileError("Cannot read the stored file \"" + utf16ToUtf8(Name) + "\"");
    Record.Content = std::move(content);
  }
  stream->Close();
  return true;
}

void ReadStorageContent(TVaultStorage& Storage, const std::u16string& Name,
                        const std::function<void(std::string_view Block)>& Block) {
  TVaultStream stream(Storage, Name, 0x20);
  const auto buffer = std::make_unique<char[]>(kRecordCopyBlock);
  for (;;) {
    const int32_t n = stream.Read(buffer.get(), int32_t(kRecordCopyBlock));
    if (n > 0) Block(std::string_view(buffer.get(), size_t(n)));
    if (n < int32_t(kRecordCopyBlock)) break;
  }
  stream.Close();
}

TStorageFileContent::TStorageFileContent(TVaultStorage& Storage, const std::u16string& Name)
    : stream_(std::make_unique<TVaultStream>(Storage, Name, 0x20)) {
  size_ = uint64_t(std::max<int64_t>(stream_->GetSize64(), 0));
}

TStorageFileContent::~TStorageFileContent() = default;

size_t TStorageFileContent::Read(uint64_t Offset, char* Dest, size_t Count) const {
  size_t done = 0;
  while (done < Count && Offset + done < size_) {
    const uint32_t step = uint32_t(std::min<uint64_t>({Count - done, size_ - Offset - done, kRecordCopyBlock}));
    const uint32_t n = stream_->ReadAt(int64_t(Offset + done), Dest + done, step);
    if (n == 0) break;
    done += n;
  }
  return done;
}

void WriteSettingsFile(TVaultStorage& Storage, const MemIni& Ini) {
  WriteStorageFile(Storage, Ini.toBytes(), std::u16string(kSettingsFile), false);
}

bool ReadSettingsFile(TVaultStorage& Storage, MemIni& Ini) {
  const std::u16string name(kSettingsFile);
  if (!exists(Storage, name)) return false;
  std::string bytes;
  ReadStorageFile(Storage, name, bytes);
  Ini.loadFromBytes(bytes);
  return true;
}

TGUID ReadProjectGuid(const MemIni& Ini) {
  TGUID guid;
  GuidFromString(Ini.readString(kGuidSection, kGuidKey, ""), guid);
  return guid;
}

void WriteProjectGuid(MemIni& Ini, const TGUID& Guid) { Ini.writeString(kGuidSection, kGuidKey, GuidToString(Guid)); }

}  // namespace mv

// The change primitives against a scratch folder, a redirected HKEY_CURRENT_USER and real shell
// links: each makes its change and reports exactly that change, and its undo puts back the state
// before it (the folder's files, folders and attributes, the registry's keys and values).
#include "base/changes.h"

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/text.h"
#include "recorded_changes.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::RecordedChange;
using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;
using test_support::take_recorded_changes;
using test_support::write_file;

// The snapshot and the clean-up between cases look at no other registry key, so a case has to keep
// its registry changes at or below this one.
constexpr wchar_t kKey[] = L"Software\\ChangesTest";

// The span borrows the text's memory rather than copying it. The callers here pass string
// literals, which live as long as the program.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Walks the folder depth first and adds one entry for each item, keyed by its kind and its path
// below the starting folder. `relative` is empty or ends with a backslash: a file mine.txt in the
// folder made gives "folder made" and "file made\mine.txt".
void add_folder(std::map<std::wstring, std::string>& state, const std::wstring& folder,
                const std::wstring& relative) {
  WIN32_FIND_DATAW entry;
  const UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return;
  do {
    const std::wstring name = entry.cFileName;
    // Every listing of a subfolder holds these two names; following "." would walk the same folder
    // again without end.
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const std::wstring key = relative + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      state[L"folder " + key] = "";
      add_folder(state, path, key + L"\\");
    } else {
      // Read-only is the one attribute that gets into the snapshot. A file holding "x" is recorded
      // as "x", and as "x [ro]" once the attribute is set, so a change of that attribute alone
      // makes two snapshots differ.
      const bool read_only = entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
      state[L"file " + key] =
          test_support::read_file(path).value_or("<unreadable>") + (read_only ? " [ro]" : "");
    }
  } while (FindNextFileW(find.get(), &entry));
}

// Adds the key, its values and then its subkeys by recursion. A key that cannot be opened adds
// nothing, which is how a missing key looks in the snapshot.
void add_key(std::map<std::wstring, std::string>& state, HKEY parent, const std::wstring& path) {
  UniqueKey key;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  // The key gets an entry of its own, so that a key without values or subkeys still differs from a
  // missing one.
  state[L"key " + path] = "";
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Both lengths go in as the buffer's room and come back as the length found, so they must be
    // set again for each value. Any failure ends the listing, including a name or data too long
    // for these buffers; cases should keep their values within them.
    DWORD name_length = 256;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key.get(), index, name, &name_length, nullptr, &type, data, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    // The type number stands before the raw bytes, so the same bytes stored under another type
    // give a different entry: REG_SZ begins with "1:" and REG_DWORD with "4:".
    state[L"value " + path + L"\\" + name] =
        std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(key.get(), index, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    // The recursion starts from the same parent with a longer path, which keeps the full path from
    // HKEY_CURRENT_USER in every entry.
    add_key(state, parent, path + L"\\" + name);
  }
}

// Gives each test its own scratch folder and registry redirection, and COM for the shell links.
// The helpers prepare the ground with direct Windows calls instead of the primitives under test,
// so what they do is not part of the expected reports.
class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything else: a fatal failure here keeps the test body from running against
    // a registry that is not redirected.
    ASSERT_TRUE(registry_.ok());
    // S_OK alone will do. COM answers S_FALSE when the thread has been initialised already, which
    // would mean an earlier test left its apartment open.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    (void)take_recorded_changes();
  }
  void TearDown() override { CoUninitialize(); }

  // Everything the primitives may touch: the scratch folder and the test's key.
  std::map<std::wstring, std::string> state() const {
    std::map<std::wstring, std::string> found;
    add_folder(found, folder_.path(), L"");
    add_key(found, HKEY_CURRENT_USER, kKey);
    return found;
  }

  std::wstring at(const wchar_t* name) const { return folder_ / name; }

  // Creates the key and any missing parents, or opens it if it is there. Cases therefore use it
  // both to set up their starting state and to get a handle to pass to a primitive.
  static UniqueKey open_key(const wchar_t* path = kKey) {
    UniqueKey key;
    RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                    nullptr);
    return key;
  }

  static void put_value(const wchar_t* name, DWORD type, std::string_view data) {
    const UniqueKey key = open_key();
    RegSetValueExW(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
  }

  // A shell link to `target`, ready to be saved.
  static Microsoft::WRL::ComPtr<IPersistFile> shell_link(const wchar_t* target) {
    // Both pointers refer to one COM object: the path is set through IShellLinkW, and the object
    // is handed on as IPersistFile. If it cannot be created the result is null, which save_link
    // turns into an error.
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(link.GetAddressOf())))) {
      link->SetPath(target);
      link.As(&file);
    }
    return file;
  }

  ScratchUserRegistry registry_;
  ScratchFolder folder_;
};

// Each case: the state before, the change through one primitive, and the reports it must make.
// Its undo must put the state back exactly; a primitive that hands back no undo (a deletion)
// is only checked for its change and its report.
TEST_F(ChangesTest, EachChangeIsReportedAndItsUndoPutsTheStateBack) {
  // The steps are functions so that building the table changes nothing; the loop below runs them
  // one case at a time, each on a cleaned folder and key.
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<std::expected<Undo, unsigned long>()> change;
    std::function<std::vector<RecordedChange>()> reports;
  };
  using enum DiskChange;
  // Brings a primitive's result to the type the table shares. An error keeps its code; a success
  // becomes an empty Undo, which tells the loop to skip the comparison of states.
  const auto done = [](auto result) -> std::expected<Undo, unsigned long> {
    if (!result) return std::unexpected(static_cast<unsigned long>(result.error()));
    return Undo{};
  };
  // Saves a shell link to C:\Apps\quenwick.exe as Quenwick.lnk.
  const auto save_link = [&]() -> std::expected<Undo, unsigned long> {
    auto link = shell_link(L"C:\\Apps\\quenwick.exe");
    if (!link) return std::unexpected(E_NOINTERFACE);
    std::expected<Undo, HRESULT> saved = save_shortcut(*link.Get(), at(L"Quenwick.lnk"));
    if (!saved) return std::unexpected(saved.error());
    return std::move(*saved);
  };
  const Case cases[] = {
      {"make a folder", [] {}, [&] { return make_folder(at(L"made")); },
       [&] {
         return std::vector<RecordedChange>{{FolderMade, at(L"made"), {}}};
       }},
      {"make a folder and a missing parent, named with a trailing separator", [] {},
       [&] { return make_folder_tree(at(L"made") + L"\\"); },
       [&] {
         // The folder was asked for with a separator at the end, but the report must name it
         // without one.
         return std::vector<RecordedChange>{{FolderMade, at(L"made"), {}}};
       }},
      {"make a folder that exists", [&] { CreateDirectoryW(at(L"there").c_str(), nullptr); },
       [&] { return make_folder_tree(at(L"there")); },
       [] { return std::vector<RecordedChange>{}; }},
      {"remove a folder", [&] { CreateDirectoryW(at(L"empty").c_str(), nullptr); },
       [&] { return done(remove_folder(at(L"empty"))); },
       [&] {
         return std::vector<RecordedChange>{{FolderRemoved, at(L"empty"), {}}};
       }},
      {"write a staged file", [] {},
       [&]() -> std::expected<Undo, unsigned long> {
         std::expected<NewFile, DWORD> file = create_file(at(L"file.new"), NewFileKind::Staged);
         if (!file) return std::unexpected(file.error());
         if (auto w = file->write(bytes_of("new bytes")); !w) return std::unexpected(w.error());
         if (auto c = file->complete(true); !c) return std::unexpected(c.error());
         // Read back while `file` is still open: the finished content has to be visible under its
         // name before close().
         EXPECT_EQ(test_support::read_file(at(L"file.new")), "new bytes");
         file->close();
         return file->undo();
       },
       [&] {
         return std::vector<RecordedChange>{{FileCreated, at(L"file.new"), {}},
                                            {FileWritten, at(L"file.new"), {}}};
       }},
      {"write a temporary file, which goes when it is closed", [] {},
       [&]() -> std::expected<Undo, unsigned long> {
         std::expected<NewFile, DWORD> file = create_file(at(L".tmp1"), NewFileKind::Temporary);
         if (!file) return std::unexpected(file.error());
         if (auto w = file->write(bytes_of("payload")); !w) return std::unexpected(w.error());
         if (auto c = file->complete(false); !c) return std::unexpected(c.error());
         EXPECT_FALSE(file->undo());  // it goes when it is closed, on the way out
         return Undo{};
       },
       [&] {
         // The third report comes from `file` being destroyed as the change returns. That is still
         // before the loop takes the record, so the deletion belongs to this case.
         return std::vector<RecordedChange>{{FileCreated, at(L".tmp1"), {}},
                                            {FileWritten, at(L".tmp1"), {}},
                                            {FileDeleted, at(L".tmp1"), {}}};
       }},
      {"copy a file", [&] { write_file(at(L"program.exe"), "program"); },
       [&] { return copy_to_new_file(at(L"program.exe"), at(L"copy.exe")); },
       [&] {
         return std::vector<RecordedChange>{{FileCreated, at(L"copy.exe"), {}},
                                            {FileWritten, at(L"copy.exe"), {}}};
       }},
      {"move a file to a free name", [&] { write_file(at(L"a.exe"), "program"); },
       [&] { return move_file(at(L"a.exe"), at(L"a.old"), MOVEFILE_REPLACE_EXISTING); },
       [&] {
         return std::vector<RecordedChange>{{FileMoved, at(L"a.exe"), at(L"a.old")}};
       }},
      {"move a file over another",
       [&] {
         write_file(at(L"a.new"), "new");
         write_file(at(L"a.exe"), "old");
       },
       [&] {
         // The file it replaced is gone for good: the undo can only take the file back.
         std::expected<Undo, DWORD> moved =
             move_file(at(L"a.new"), at(L"a.exe"), MOVEFILE_REPLACE_EXISTING);
         if (!moved) return done(std::move(moved));
         EXPECT_EQ(test_support::read_file(at(L"a.exe")), "new");
         // Here done() drops the undo on purpose. Moving the file back would restore a.new but
         // leave no a.exe, so a comparison with the state before, which had both, would fail.
         return done(std::move(moved));
       },
       [&] {
         return std::vector<RecordedChange>{{FileMoved, at(L"a.new"), at(L"a.exe")}};
       }},
      {"delete a file", [&] { write_file(at(L"gone.exe"), "x"); },
       [&] { return done(delete_file(at(L"gone.exe"))); },
       [&] {
         return std::vector<RecordedChange>{{FileDeleted, at(L"gone.exe"), {}}};
       }},
      {"delete the file a handle names", [&] { write_file(at(L"placed.exe"), "ours"); },
       [&]() -> std::expected<Undo, unsigned long> {
         // The identity is read from the handle and the deletion goes by name, with the handle
         // still open. It closes when the change returns, before the clean-up looks at the folder.
         const UniqueHandle file(CreateFileW(at(L"placed.exe").c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
         const std::optional<FileIdentity> identity = open_file_identity(file.get());
         if (!identity) return std::unexpected(GetLastError());
         EXPECT_TRUE(delete_file_if_identity(at(L"placed.exe"), *identity));
         return Undo{};
       },
       [&] {
         return std::vector<RecordedChange>{{FileDeleted, at(L"placed.exe"), {}}};
       }},
      {"make a file read-only", [&] { write_file(at(L"plain.txt"), "x"); },
       [&] { return set_file_attributes(at(L"plain.txt"), FILE_ATTRIBUTE_READONLY); },
       [&] {
         return std::vector<RecordedChange>{{AttributesChanged, at(L"plain.txt"), {}}};
       }},
      {"save a shortcut where none was", [] {}, save_link,
       [&] {
         return std::vector<RecordedChange>{{ShortcutSaved, at(L"Quenwick.lnk"), {}}};
       }},
      {"save a shortcut over another file", [&] { write_file(at(L"Quenwick.lnk"), "theirs"); },
       save_link,
       [&] {
         // The report is the same as for a free name. An undo handed back here must restore the
         // bytes "theirs" and leave no other file behind, because the snapshot lists everything in
         // the folder.
         return std::vector<RecordedChange>{{ShortcutSaved, at(L"Quenwick.lnk"), {}}};
       }},
      {"create a key", [&] { open_key(); },
       [&]() -> std::expected<Undo, unsigned long> {
         std::expected<CreatedKey, LSTATUS> key =
             create_key(HKEY_CURRENT_USER, std::wstring(kKey) + L"\\Made", KEY_ALL_ACCESS);
         if (!key) return std::unexpected(key.error());
         EXPECT_TRUE(key->created);
         // The undo is moved out because the CreatedKey ends with this function; the undo runs
         // later, without it.
         return std::move(key->undo);
       },
       [&] {
         return std::vector<RecordedChange>{{KeyCreated, std::wstring(kKey) + L"\\Made", {}}};
       }},
      {"open a key that exists", [&] { open_key(); },
       [&]() -> std::expected<Undo, unsigned long> {
         std::expected<CreatedKey, LSTATUS> key =
             create_key(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS);
         if (!key) return std::unexpected(key.error());
         // Nothing was created, so the undo must be empty too: the loop expects a changed state
         // wherever it gets an undo it can call.
         EXPECT_FALSE(key->created);
         return std::move(key->undo);
       },
       [] { return std::vector<RecordedChange>{}; }},
      {"delete a key", [&] { open_key((std::wstring(kKey) + L"\\Child").c_str()); },
       [&] { return done(delete_key(HKEY_CURRENT_USER, std::wstring(kKey) + L"\\Child")); },
       [&] {
         return std::vector<RecordedChange>{{KeyDeleted, std::wstring(kKey) + L"\\Child", {}}};
       }},
      {"delete a key tree",
       [&] { open_key((std::wstring(kKey) + L"\\Child\\Grandchild").c_str()); },
       [&] { return done(delete_key_tree(HKEY_CURRENT_USER, kKey)); },
       [&] {
         // The whole tree is one report, naming its root. Child and Grandchild go with it without
         // reports of their own.
         return std::vector<RecordedChange>{{KeyDeleted, kKey, {}}};
       }},
      {"write a new value", [&] { open_key(); },
       [&] { return write_value(open_key().get(), L"Name", REG_SZ, bytes_of("n\0e\0w\0\0\0")); },
       [] {
         // The report carries the value's name but not its key. The handle given to write_value
         // was a temporary of the change, so the undo cannot count on it still being open.
         return std::vector<RecordedChange>{{ValueWritten, L"Name", {}}};
       }},
      {"write over a value of another type", [&] { put_value(L"Name", REG_DWORD, "\1\0\0\0"); },
       [&] { return write_value(open_key().get(), L"Name", REG_SZ, bytes_of("n\0e\0w\0\0\0")); },
       [] {
         // The undo has to bring back the type as well as the data: the value's entry goes from
         // "4:" to "1:" with the change and must return to "4:".
         return std::vector<RecordedChange>{{ValueWritten, L"Name", {}}};
       }},
      {"delete a value", [&] { put_value(L"Name", REG_DWORD, "\1\0\0\0"); },
       [&] { return done(delete_value(open_key().get(), L"Name")); },
       [] {
         return std::vector<RecordedChange>{{ValueDeleted, L"Name", {}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Taken after the case's own preparation, so the undo is measured against that state and not
    // against an empty folder and key.
    const std::map<std::wstring, std::string> before = state();
    (void)take_recorded_changes();

    std::expected<Undo, unsigned long> undo = c.change();
    // A change that fails ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(undo.has_value()) << undo.error();
    // The record is taken before the undo runs. Whatever the undo reports is left out of this
    // comparison and dropped when the next case empties the record.
    EXPECT_EQ(take_recorded_changes(), c.reports());
    if (*undo) {
      // Without this check, a change that did nothing would pass together with an undo that did
      // nothing.
      EXPECT_NE(state(), before);
      (*undo)();
      EXPECT_EQ(state(), before);
    }

    // A clean start for the next case.
    for (const auto& [entry, data] : state()) {
      (void)data;
      if (entry.starts_with(L"file ")) {
        // Cuts off the five characters of "file ": the entry "file copy.exe" becomes copy.exe in
        // the scratch folder.
        const std::wstring path = folder_ / entry.substr(5);
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    }
    // Comes after the files, since RemoveDirectoryW takes only empty folders. The list names the
    // folders the cases make; a case that makes another must add it here.
    for (const wchar_t* name : {L"made", L"there", L"empty"}) RemoveDirectoryW(at(name).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  }
}

// A refused change changes nothing and reports nothing; the undo of a folder leaves it while it
// holds anything; the undo of a created key leaves it while it has subkeys.
TEST_F(ChangesTest, RefusedChangesAndUndosThatFindTheirPlaceInUse) {
  write_file(at(L"program.exe"), "program");
  write_file(at(L"copy.exe"), "someone's");
  // The target is taken in both calls, by a file that is not the test's own. They must fail
  // instead of replacing it, and its content is checked below.
  EXPECT_EQ(copy_to_new_file(at(L"program.exe"), at(L"copy.exe")).error(),
            static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(create_file(at(L"copy.exe"), NewFileKind::Temporary).error(),
            static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(delete_file(at(L"missing.exe")).error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(test_support::read_file(at(L"copy.exe")), "someone's");

  std::expected<Undo, DWORD> folder = make_folder(at(L"made"));
  ASSERT_TRUE(folder.has_value());
  write_file(at(L"made\\mine.txt"), "mine");
  EXPECT_EQ(remove_folder(at(L"made")).error(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Covers everything since the test began: the refused copy, creation, deletion and folder
  // removal add nothing, which leaves the one folder that was made.
  EXPECT_EQ(take_recorded_changes(),
            (std::vector<RecordedChange>{{DiskChange::FolderMade, at(L"made"), {}}}));
  (*folder)();
  EXPECT_TRUE(test_support::exists(at(L"made\\mine.txt")));

  std::expected<CreatedKey, LSTATUS> key = create_key(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS);
  ASSERT_TRUE(key.has_value());
  // The undo is about to run with the created key's handle already closed, so it has to reach the
  // key without it.
  key->key.reset();
  open_key((std::wstring(kKey) + L"\\Theirs").c_str());
  key->undo();
  EXPECT_TRUE(state().contains(std::wstring(L"key ") + kKey + L"\\Theirs"));

  // A file put at a placed file's name since is not the one its undo deletes.
  write_file(at(L"placed.exe"), "ours");
  std::optional<FileIdentity> ours;
  {
    // The block closes this handle before the file is replaced below; on Windows, replacing a file
    // that is still open can fail.
    const UniqueHandle file(CreateFileW(at(L"placed.exe").c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ours = open_file_identity(file.get());
  }
  ASSERT_TRUE(ours.has_value());
  // Written beside it and moved over it, as another run places its file.
  write_file(at(L"placed.other"), "another run's");
  // The move puts a different file, with its own identity, at the old name. Writing new bytes into
  // placed.exe itself could keep the identity, and the undo would then find a match.
  MoveFileExW(at(L"placed.other").c_str(), at(L"placed.exe").c_str(), MOVEFILE_REPLACE_EXISTING);
  (void)take_recorded_changes();
  // undo_placement returns the undo and the second pair of parentheses runs it. It must see that
  // the identity differs, then neither delete nor report anything.
  undo_placement(at(L"placed.exe"), *ours)();
  EXPECT_EQ(test_support::read_file(at(L"placed.exe")), "another run's");
  EXPECT_TRUE(take_recorded_changes().empty());
}

}  // namespace
}  // namespace quenwick

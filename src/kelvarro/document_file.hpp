// Poll documents on disk. A day's file holds whole documents only, one after the other:
// a write that fails part-way (a full disk) is undone, and a tail torn by a process
// killed while appending is cut off before the next document goes in. In time-stamp
// mode a document is written aside and renamed, so its final name only ever holds it
// whole. Devices that share a name share a file, and runs may share a folder: a write
// has the file to itself, in this process (a lock per path) and between processes (an
// flock held while the tail is checked and the document written), so documents that
// arrive together go in one after the other, each whole.
// Threading: every function may be called from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvarro {

// Every document ends with this text, and nowhere else does a document hold it: command
// output and device values are escaped, and a command line holds no line end.
inline constexpr std::string_view kDocumentEnd = "</run>\n\n";

// A document that could not be written: the file it was meant for and why.
class DocumentWriteError : public std::runtime_error {
 public:
  DocumentWriteError(std::string path, std::string reason);
  const std::string& path() const noexcept { return path_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string path_, reason_;
};

// Whether an earlier document is at the path: false when the file is absent, empty or
// holds only a torn document. Something there that cannot be read as a file (a folder,
// no permission) counts as an earlier document, so first-run commands are not repeated
// on a guess. Reads only the file's tail when it ends with a whole document.
bool holds_whole_document(const std::string& path);

// Appends the document to the file at path, creating it when absent (with the mode of
// file_modes.hpp), after cutting off
// any torn tail. On failure the file keeps only its whole documents (or is removed when
// this call created it) and DocumentWriteError is thrown.
void append_document(const std::string& path, const std::string& doc);

// Writes the document to path + ".tmp", then renames it to path. On failure the ".tmp"
// file is removed and DocumentWriteError is thrown.
void write_document_aside(const std::string& path, const std::string& doc);

}  // namespace kelvarro

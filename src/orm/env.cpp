// The ".env" loader: finds the entry in the working directory, reads it only
// when it is a regular file, and applies its pairs to the process environment.
#include "orm/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "orm/env_reader.h"

namespace velmora::orm {

namespace {

constexpr const char* kEnvFileName = ".env";

std::string currentDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

bool hasEnvEntry(DIR* dir) {
  while (dirent* ent = readdir(dir)) {
    if (std::strcmp(ent->d_name, kEnvFileName) == 0) return true;
  }
  return false;
}

// Opens without blocking (a FIFO would otherwise wait for a writer) and checks
// the kind on the open descriptor, so the entry cannot change between the
// check and the read. Answers false with a reason when the entry is skipped.
bool readRegularFile(int dirFd, std::string& contents, std::string& reason) {
  int fd = openat(dirFd, kEnvFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    close(fd);
    return false;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      contents.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      reason = std::string("cannot be read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// The environment holds NUL-terminated "key=value" strings, so a key that is
// empty or holds "=" or NUL, or a value that holds NUL, cannot be stored as
// written; such a pair is skipped rather than set under a cut-short name.
bool environmentCanHold(const std::string& key, const std::string& value) {
  return !key.empty() && key.find('=') == std::string::npos &&
         key.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

void appendLines(std::ostringstream& out, const char* what,
                 const std::vector<EnvLoadReport::Line>& lines) {
  if (lines.empty()) return;
  out << "  " << what << " (" << lines.size() << "): line";
  if (lines.size() > 1) out << "s";
  for (size_t i = 0; i < lines.size(); ++i) out << (i ? ", " : " ") << lines[i].line;
  out << "\n";
}

// Applies the pairs of the file contents in order, recording what happened.
void applyEnvText(std::string_view text, EnvLoadReport& report) {
  EnvReader reader(text);
  for (EnvEvent ev = reader.next(); ev.kind != EnvEventKind::eeEnd; ev = reader.next()) {
    switch (ev.kind) {
      case EnvEventKind::eePair:
        if (environmentCanHold(ev.key, ev.value) &&
            setenv(ev.key.c_str(), ev.value.c_str(), 1) == 0) {
          report.set.push_back({ev.line, ev.key});
        } else {
          report.refused.push_back({ev.line, {}});
        }
        break;
      case EnvEventKind::eeSection:
        report.sections.push_back({ev.line, ev.key});
        break;
      case EnvEventKind::eeOption:
        report.options.push_back({ev.line, ev.key});
        break;
      case EnvEventKind::eeError:
        report.errors.push_back({ev.line, {}});
        break;
      case EnvEventKind::eeEnd:
        break;
    }
  }
}

}  // namespace

EnvLoadReport loadEnvFileWithReport() {
  EnvLoadReport report;
  report.directory = currentDirectory();
  if (report.directory.empty()) return report;
  DIR* dir = opendir(report.directory.c_str());
  if (dir == nullptr) return report;
  report.found = hasEnvEntry(dir);
  std::string contents;
  if (report.found) report.read = readRegularFile(dirfd(dir), contents, report.skipReason);
  closedir(dir);
  if (report.read) applyEnvText(contents, report);
  return report;
}

void loadEnvFile() { (void)loadEnvFileWithReport(); }

std::string printableKey(std::string_view key) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string formatEnvReport(const EnvLoadReport& report) {
  std::ostringstream out;
  if (report.directory.empty()) {
    out << "env: working directory unknown; nothing loaded\n";
    return out.str();
  }
  std::string path = report.directory + (report.directory.back() == '/' ? "" : "/") + kEnvFileName;
  if (!report.found) {
    out << "env: no " << kEnvFileName << " in " << report.directory << "; environment unchanged\n";
    return out.str();
  }
  if (!report.read) {
    out << "env: " << path << " skipped (" << report.skipReason << "); environment unchanged\n";
    return out.str();
  }
  out << "env: read " << path << ": " << report.set.size() << " variable"
      << (report.set.size() == 1 ? "" : "s") << " set\n";
  for (const auto& l : report.set)
    out << "  line " << l.line << ": set " << printableKey(l.key) << "\n";
  appendLines(out, "refused pairs skipped", report.refused);
  appendLines(out, "syntax errors skipped", report.errors);
  appendLines(out, "sections ignored", report.sections);
  appendLines(out, "options ignored", report.options);
  return out.str();
}

}  // namespace velmora::orm

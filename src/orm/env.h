// The ORM programs' start-up loader: copies the key/value pairs of a ".env" file
// in the working directory into the process environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::orm {

// What one run of the loader did. It holds keys and line numbers only, never a
// value from the file: values may be secrets.
struct EnvLoadReport {
  struct Line {
    int line = 0;
    std::string key;  // empty for errors and refused pairs
  };

  std::string directory;       // the working directory that was looked at; empty when unknown
  bool found = false;          // an entry named ".env" exists there
  bool read = false;           // it was a readable regular file and its pairs were applied
  std::string skipReason;      // why a found entry was not read
  std::vector<Line> set;       // pairs put into the environment, in file order
  std::vector<Line> refused;   // pairs the environment cannot hold (empty key, "=" or NUL byte)
  std::vector<Line> errors;    // syntax errors, skipped
  std::vector<Line> sections;  // section starts, ignored
  std::vector<Line> options;   // options, ignored
};

// Reads "./.env" when it is a regular file and sets one environment variable
// per pair, in file order, replacing variables that already exist (so a
// repeated key keeps its last value). Never fails: a missing, unreadable or
// non-regular entry is passed over, and bad pairs are skipped. A FIFO named
// ".env" is not opened for blocking reads. Not thread-safe (it changes the
// process environment); run it at start-up before any thread exists.
void loadEnvFile();

// The same, answering what it did.
EnvLoadReport loadEnvFileWithReport();

// A report in lines a person can check; keys are shown with control and
// non-ASCII bytes escaped so that no key can drive the terminal.
std::string formatEnvReport(const EnvLoadReport& report);

// `key` with bytes outside printable ASCII written as \xNN.
std::string printableKey(std::string_view key);

}  // namespace velmora::orm

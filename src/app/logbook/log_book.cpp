#include "app/logbook/log_book.h"

namespace velt::app {

LogBook::LogBook() : logFile(model::NewLogFile()) {}

std::string LogBook::GetFilePath() const {
  util::ReaderLock lk(logMu);
  return logFile.FilePath;
}

int LogBook::currentQSOCount() const {
  util::ReaderLock lk(logMu);
  return static_cast<int>(logFile.QSOs.size());
}

}  // namespace velt::app

// The settings files on any bytes: the first byte picks config.dat, ch_set.dat or an_set.dat,
// the rest is the file. A reader applies the file or refuses it; it never reads past it.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "settings/elm327_info.h"
#include "settings/file_save_system.h"
#include "settings/probe_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine;
  static QTemporaryDir folder;
  if (size < 1 || !folder.isValid()) return 0;
  const FileSaveSystem files(folder.path());
  const int which = data[0] % 3;
  const QString path = which == 0   ? files.configPath()
                       : which == 1 ? files.chSetPath()
                                    : files.anSetPath();
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
  }
  ELM327_Info device;
  device.Param_ALL_Clear();
  ProbeSettings probe;
  const int32_t status = which == 0   ? files.Config_Read(device)
                         : which == 1 ? files.ChSet_Read(device)
                                      : files.AnSet_Read(probe);
  if (status != 0 && status != -2) std::abort();
  QFile::remove(path);
  return 0;
}

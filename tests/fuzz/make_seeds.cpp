// Writes the fuzz targets' seeds into FOLDER/<target>/: logs of every layout in both formats,
// journal segments, the three settings files, device replies and report descriptors, as the
// program and the devices make them.
//   fuzz_seeds FOLDER
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/spreadsheet_application.h"
#include "logging/run_journal.h"
#include "settings/file_save_system.h"
#include "tests/logging/log_run.h"

namespace kestrine {
namespace {

bool save(const QString& folder, const QString& name, const QByteArray& bytes) {
  QDir().mkpath(folder);
  QFile file(QDir(folder).filePath(name));
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One log of `viewCh` in `format` (1 workbook, 2 CSV) with two devices and three rows, and the
// journal segment of the same rows; with `units`, every channel and input has one.
struct Written {
  QByteArray log;
  QByteArray segment;
};
Written writeLog(int viewCh, int format, bool units = false) {
  test::LogRun run;
  SpreadsheetApplication excel;
  for (std::size_t k = 0; units && k < run.device.units.digital.size(); ++k)
    run.device.units.digital[k] = QStringLiteral("V%1").arg(k);
  for (std::size_t k = 0; units && k < run.device.units.analog.size(); ++k)
    run.device.units.analog[k] = QStringLiteral("℃%1").arg(k);
  run.device.t_ViewCh = viewCh;
  run.device.t_LogSaveFormat = format;
  run.device.ExcelInstallCheck = 1;
  run.device.usbio_comment.set(3, QStringLiteral("圧力"));
  run.probe.AN_ch_comment.set(2, QStringLiteral("温度"));
  if (viewCh == 4)
    run.connectProbes({0, 2});
  else
    run.connectSlots({0, 3});
  run.start();
  run.db.objExcel = &excel;
  std::string segment = journal_format::fileHead();
  const int64_t start = QDateTime(QDate(2024, 12, 16), QTime(9, 41, 7)).toMSecsSinceEpoch();
  // The run record comes twice, as the journal writes it.
  const std::string runRecord =
      journal_format::runRecord(QStringLiteral("seed"), 1, run.folder.path(),
                                run.db.layout(run.probe, run.io, run.device), start);
  segment += runRecord + runRecord;
  for (int i = 0; i < 3; ++i) {
    for (int16_t k = 0; k < 48; ++k) run.probe.USBProbe_Value.set(k, 0.25 * i + k);
    for (int16_t k = 0; k < 16; ++k) run.io.USBIO_Value.set(k, i - 1.5 * k);
    for (int16_t k = 0; k < 128; ++k) run.io.USBIO_J1_MakeData_Bit.set(k, (i + k) & 1);
    run.sample(i * 300.0);
    journal_format::appendRowRecord(segment, static_cast<uint32_t>(i), i * 300.0,
                                    run.db.lastCells());
  }
  segment += journal_format::endRecord(3);
  run.stop();
  return {run.read(run.files().front()),
          QByteArray(segment.data(), static_cast<qsizetype>(segment.size()))};
}

}  // namespace
}  // namespace kestrine

int main(int argc, char** argv) {
  using namespace kestrine;
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  bool ok = true;
  const char* layouts[] = {"", "bit", "", "channel", "analog"};
  for (int viewCh : {1, 3, 4, -3, -4}) {
    for (int format : {1, 2}) {
      // A negative view mode: that of its value log, with units.
      const bool units = viewCh < 0;
      const Written written = writeLog(std::abs(viewCh), format, units);
      const QString name = QStringLiteral("seed-%1%2")
                               .arg(QLatin1String(layouts[std::abs(viewCh)]),
                                    units ? QStringLiteral("-units") : QString());
      ok = ok && save(out.filePath(format == 1 ? QStringLiteral("workbook_log")
                                               : QStringLiteral("csv_log")),
                      name, written.log);
      ok = ok && save(out.filePath(QStringLiteral("journal")),
                      name + (format == 1 ? QStringLiteral("-workbook") : QStringLiteral("-csv")),
                      written.segment);
    }
  }

  QTemporaryDir settingsFolder;
  const FileSaveSystem files(settingsFolder.path());
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.t_LogSaveFilePath = QStringLiteral("/ログ/保存先");
  settings.bit_comment.set(7, QStringLiteral("ビット7"));
  ORV_USB_Probe probe;
  files.Config_Write(settings);
  files.ChSet_Write(settings);
  files.AnSet_Write(probe);
  const QString settingsPaths[] = {files.configPath(), files.chSetPath(), files.anSetPath()};
  for (int which = 0; which < 3; ++which) {
    QFile file(settingsPaths[which]);
    ok = ok && file.open(QIODevice::ReadOnly);
    ok = ok && save(out.filePath(QStringLiteral("settings")),
                    QStringLiteral("seed-") + QFileInfo(file.fileName()).fileName(),
                    QByteArray(1, static_cast<char>(which)) + file.readAll());
  }

  // Replies as the devices send them: report ID 0, then the 64-byte payload tagged in byte 63.
  const auto report = [](std::initializer_list<int> head, int tag) {
    QByteArray r(65, '\0');
    int at = 1;
    for (int b : head) r[at++] = static_cast<char>(b);
    r[64] = static_cast<char>(tag);
    return QByteArray(1, static_cast<char>(r.size())) + r;
  };
  const QString replies = out.filePath(QStringLiteral("device_reply"));
  // A board: its configuration, then its device number 5.
  ok = ok && save(replies, QStringLiteral("seed-board"),
                  QByteArray("\x00\x07", 2) + report({0xF8, 0, 1, 0, 0, 0xFF, 0x0F}, 7) +
                      report({0x20, 0xA5, 5}, 7));
  // A probe: identify reply with status 0x65 and probe number 2, pin readings.
  ok = ok && save(replies, QStringLiteral("seed-probe"),
                  QByteArray("\x01\x02", 2) + report({0x14, 0x65, 2}, 2) +
                      report({0x15, 0x65, 2, 0x34, 0x12, 0xFF, 0xFF, 0, 0, 1, 0, 2, 0, 3, 0}, 2));
  ok = ok && save(replies, QStringLiteral("seed-other-tag"),
                  QByteArray("\x02\x04", 2) + report({0x20, 1, 1}, 9) + report({0x20, 2, 2}, 4));

  const unsigned char vendor64[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                                    0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01,
                                    0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0};
  ok =
      ok && save(out.filePath(QStringLiteral("report_descriptor")), QStringLiteral("seed-vendor64"),
                 QByteArray(reinterpret_cast<const char*>(vendor64), sizeof vendor64));
  if (!ok) std::fprintf(stderr, "fuzz_seeds: a seed could not be written\n");
  return ok ? 0 : 1;
}

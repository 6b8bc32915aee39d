// Drives the logging object the way the sampling engine does, with the device objects and the
// settings record set up by the test and a fixed moment of writing.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "settings/elm327_info.h"

namespace kestrine::test {

class LogRun {
 public:
  LogRun() {
    device.Param_ALL_Clear();
    device.Application_title = QStringLiteral("ケストリン Ver1.11");
    device.Copy_light = QStringLiteral("(C) Test");
    device.Homepage_URL = QStringLiteral("https://example.jp/");
    device.t_LogComment = QStringLiteral("Line A, B");
    device.t_LogSave_Enable = 1;
    device.t_LogSaveFormat = 2;
    device.t_LogSaveFilePath_mode = 2;
    device.t_LogSaveFilePath = folder.path();
    db.naming.clock = [this] { return now; };
    db.naming.desktopFolder = [this] { return folder.filePath(QStringLiteral("desktop")); };
  }

  // Digital slots, read in the last pass, with their bits (8 per slot, bit 0 first) and their
  // channel values.
  void connectSlots(std::initializer_list<int16_t> connected) {
    for (int16_t slot : connected) {
      io.HidCh.set(slot, slot);
      io.HidRead.set(slot, 1);
    }
    io.FindDevice = static_cast<int16_t>(connected.size());
  }
  void setBits(int16_t slot, std::initializer_list<int32_t> bits) {
    int16_t k = 0;
    for (int32_t bit : bits)
      io.USBIO_J1_MakeData_Bit.set(static_cast<int16_t>(8 * slot + k++), bit);
  }
  void connectProbes(std::initializer_list<int16_t> probes) {
    for (int16_t p : probes) {
      probe.HidCh.set(p, p);
      probe.HidRead.set(p, 1);
    }
    probe.FindDevice = static_cast<int32_t>(probes.size());
  }

  void start() {
    db.Param_ALL_Clear();
    FileName_Date.clear();
    FileName_No.clear();
    FolderName.clear();
    if (device.t_LogSave_subFolder == 1) db.Get_SubFolder_Name(device, FolderName);
    db.csv_DB_Initialize(0, probe, io, device);
  }
  void sample(double now_time) {
    if (device.t_ViewCh == 4)
      db.Excel_AN_DataInput(probe, io, device, now_time);
    else
      db.Excel_DataInput(io, device, now_time);
    if (db.Excel_DB_ArayyCounter > db.Excel_DB_ArayyCounter_MAX) {
      db.Excel_DB_ArayyCounter = 0;
      output(db.Excel_DB_ArayyCh == 1 ? 1 : 2);
      db.Excel_DB_ArayyCh = db.Excel_DB_ArayyCh == 1 ? 2 : 1;
    }
  }
  void stop() { output(db.Excel_DB_ArayyCh); }
  void output(int32_t Output_ch) {
    db.Excel_DataOutput(Output_ch, probe, io, device, FileName_Date, FileName_No, FolderName);
  }

  // Names of the files in a folder (the base folder by default), in name order.
  QStringList files(const QString& in = {}) const {
    return QDir(in.isEmpty() ? folder.path() : in).entryList(QDir::Files, QDir::Name);
  }
  QByteArray read(const QString& name) const {
    QFile file(folder.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir folder;
  QDateTime now{QDate(2024, 12, 16), QTime(9, 41, 7)};
  ELM327_Info device;
  USB_IO_IF io;
  ORV_USB_Probe probe;
  Excel_OutputDB db;
  QString FileName_Date;
  QString FileName_No;
  QString FolderName;
};

// A channel log of five rows on boards 0 and 3, as the logger writes it.
inline QByteArray channelLogCsv() {
  LogRun run;
  run.device.t_ViewCh = 3;
  run.connectSlots({0, 3});
  run.start();
  for (int i = 0; i < 5; ++i) {
    run.io.USBIO_Value.set(0, i);
    run.io.USBIO_Value.set(3, 10 + i);
    run.sample(i * 100.0);
  }
  run.stop();
  return run.read(run.files().front());
}

}  // namespace kestrine::test

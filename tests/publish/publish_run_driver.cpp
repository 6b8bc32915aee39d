// A run the way the sampling engine logs it (journal, log writer, CSV files), with the publisher
// beside it: the broker tests start it as a child process, stop brokers under it and kill it.
// publish_run_driver CONF JOURNAL LEDGER LOGS ROWS SEGMENT_ROWS INTERVAL_US WAIT_MS [recover]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <chrono>
#include <cstdio>
#include <thread>

#include "logging/journal_recovery.h"
#include "logging/log_writer.h"
#include "logging/run_journal.h"
#include "logging/string_builder.h"
#include "publish/mqtt_publisher.h"
#include "publish_fixture.h"

using namespace kestrine;

// Logs generated rows through a journal and a log writer at a set pace while an MQTT publisher
// works on the same journal folder, then waits for the backlog to empty and prints the publisher's
// state. Two row buffers alternate: the loop fills one while the writer may still be busy with the
// other. With ROWS 0 nothing is logged, and the program only recovers, if asked, and publishes.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 9) return 2;
  const QString journalFolder = args[2];
  const QString logs = args[4];
  const int rows = args[5].toInt();
  const int segmentRows = args[6].toInt();
  const auto interval = std::chrono::microseconds(args[7].toInt());
  const auto wait = std::chrono::milliseconds(args[8].toInt());

  publish::MqttPublisher publisher(publish::loadPublishSettings(args[1]), journalFolder, args[3]);
  if (args.value(9) == u"recover") recoverJournal(journalFolder, QDateTime::currentDateTime());
  publisher.start();

  if (rows > 0) {
    const auto layout = std::make_shared<const LogLayout>(test::driverLayout());
    RunJournal journal(journalFolder);
    LogWriter writer(&journal);
    writer.startRun({});
    journal.startRun(*layout, logs);
    StringBuilder buffers[2];
    uint64_t tickets[2] = {0, 0};
    int active = 0;
    int inBuffer = 0;
    const auto handOver = [&](const QString& segment) {
      LogWriter::Job job;
      job.layout = layout;
      job.rows = &buffers[active];
      // The buffer's address is captured by value, because active has already flipped when the
      // writer runs this.
      job.clearRows = [buffer = &buffers[active]] { buffer->AllClear(); };
      job.folder = logs;
      job.moment = QDateTime::currentDateTime();
      job.segment = segment;
      tickets[active] = writer.submit(std::move(job));
      active ^= 1;
      // Blocks until the job that last used the other buffer is done, so the loop never fills rows
      // still being written. At the first hand-over that ticket is still 0: no job has used it.
      writer.waitFor(tickets[active]);
      inBuffer = 0;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {
      const LogCells cells = test::driverCells(i);
      appendCsvRow(buffers[active], i, cells, layout->separatorsBelow);
      journal.appendRow(i, cells);
      if (++inBuffer == segmentRows) handOver(journal.endSegment());
      // Each deadline counts from the start, so one late row does not delay the rest: at 1000 us,
      // row 9 ends at start + 10 ms.
      if (interval.count() > 0) std::this_thread::sleep_until(start + interval * (i + 1));
    }
    // Runs even with an empty buffer: 2000 rows in segments of 1000 give a third hand-over without
    // rows, which ends the run.
    handOver(journal.endRun());
    writer.drain();
    std::printf("RUN DONE\n");
    // Output to a pipe is buffered in full, so without the flush a parent would see the line only
    // later.
    std::fflush(stdout);
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  // Ends early only when no rows wait and no segment file is left.
  while (
      std::chrono::steady_clock::now() < until &&
      (publisher.status().snapshot().rowsWaiting > 0 || !journalSegments(journalFolder).isEmpty()))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  publisher.stop();
  const publish::PublishState state = publisher.status().snapshot();
  std::printf("STATUS %s\nWAITING %llu\nGIVEN_UP %llu\n",
              publish::publishStatusText(state).toUtf8().constData(),
              static_cast<unsigned long long>(state.rowsWaiting),
              static_cast<unsigned long long>(state.rowsGivenUp));
  return 0;
}

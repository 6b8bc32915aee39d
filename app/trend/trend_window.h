// The trend window ("トレンド"): the readings of the runs as curves, live while the program samples
// and from past log files. Thin: the history, the log readers and the drawing live in the plain
// classes beside it and run in its render thread; the window keeps what the operator chose (the
// ticked series, the span, the value range, following or not) and shows the frames.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <memory>
#include <tuple>

#include "logging/log_naming.h"
#include "trend/trend_plot.h"
#include "trend/trend_renderer.h"
#include "trend/trend_series.h"

class QAction;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QLabel;
class QTimer;

namespace kestrine {

class ELM327_Info;
class USB_IO_IF;
class ORV_USB_Probe;
class FormBG;

namespace trend {

class TrendCanvas;

// What a trend window reads: the settings (comments, colours), the device objects (which devices
// are connected when it opens) and the engine whose passes it plots.
struct TrendSources {
  ELM327_Info* device = nullptr;
  USB_IO_IF* USB_IO = nullptr;
  ORV_USB_Probe* USB_Probe = nullptr;
  FormBG* engine = nullptr;
  int viewCh = 1;
};

class TrendWindow : public QMainWindow, public TrendReceiver {
  Q_OBJECT

 public:
  TrendWindow(const TrendSources& sources, QWidget* parent = nullptr);
  ~TrendWindow() override;

  // The spans of the span list; the last is the whole run.
  static constexpr double kSpansMs[] = {10e3, 60e3, 600e3, 3600e3, 0.0};

  // Reads the log files (several of one run) and shows them; problems go to the status line.
  void openLogs(const QStringList& paths);
  // Back to the live readings; a window without an engine (the log viewer) keeps its log.
  void showLive();
  // Whether the window has live readings to show: an engine whose runs it follows.
  bool hasLive() const { return sources_.engine != nullptr; }
  const TrendSources& sources() const { return sources_; }
  // The view mode whose series are ticked and, before a run, listed: the opening window's, then
  // that of each run and of each change of the view mode in the settings. A change to the
  // probes' view or from it lets go of the last run's rows, which are the other view's series.
  void setView(int viewCh);
  int view() const { return view_ch_; }
  // The clock time of the live run's start (invalid before a run).
  const QDateTime& liveStart() const { return live_start_; }
  bool showsLog() const { return from_log_; }
  // Saves the curves and the legend as they are shown, under a title line with the span and the
  // run or log, and says where in the message beside the status line; false (and the reason
  // there) when it could not be written.
  bool savePng(const QString& path);
  // The title line of the picture as it would be saved now.
  QString pictureTitleText() const;
  // The folder the file dialogs open in: the settings' log folder.
  QString logFolder() const;

  // The series listed, and whether each is ticked, in legend order.
  const SeriesList& series() const { return series_; }
  bool isTicked(int index) const;
  void setTicked(int index, bool ticked);
  void setSpan(int spanIndex);
  void setFollowing(bool following);
  bool isFollowing() const;
  void setFixedRange(double yMin, double yMax);
  void setAutoRange();
  // Each value series in a band of its own with its own range, or all on the shared axis.
  void setLanes(bool lanes);
  bool showsLanes() const { return request_.lanes; }
  // The last frame and what it shows (for the tests and the PNG).
  const QImage& frame() const { return frame_; }
  const PlotResult& lastResult() const { return result_; }
  // Frames drawn since the window opened.
  int frames() const { return frames_; }
  // No frame is on its way and the last one shows every change made.
  bool settled() const { return !in_flight_ && !dirty_; }
  QString statusText() const;
  // What the last action said (where a picture went, or why it did not).
  QString messageText() const;
  TrendCanvas* canvas() const { return canvas_; }

 private:
  void frameReady(const QImage& image, const PlotResult& result) override;
  void liveSeries(const SeriesList& series, const QDateTime& runStart, int viewCh) override;
  void logOpened(const SeriesList& series, const QDateTime& runStart, const QStringList& files,
                 const QStringList& problems) override;
  void workerFailed(const QString& what) override;

  void buildControls();
  // Lists the series with their comments and colours from the settings, ticking the new ones
  // the window's view shows, and keeping the operator's ticks of the others.
  void listSeries(const SeriesList& series);
  // The live series (the run's, or before a run those of the view's connected devices).
  void listLive();
  void followSettingsView();
  void showMessage(const QString& text);
  void askFrame();
  void chooseLogs();
  void choosePng();
  void spanChosen(int index);
  void rangeEdited();
  // Zoom (factor < 1 narrows) of the time axis about the time at x, and of the value axis
  // about the value at y.
  void zoomTime(double factor, int x);
  void zoomValues(double factor, int y);
  void pan(int dx, int dy);
  void showRange();
  void showStatus();
  // "ライブ表示に戻る" can be used while a log is shown or the live view is paused.
  void showLiveAction();
  // From a log or a pause back to the live readings, following them.
  void backToLive();
  void showFollowing();

  // The sample feed is shared with the engine, which may outlive the window or go first.
  std::shared_ptr<SampleFeed> feed_;
  TrendSources sources_;
  std::unique_ptr<TrendRenderer> renderer_;

  // GUI thread only.
  SeriesList series_;
  // Whether the legend was made for a log, and for which view mode.
  bool listed_for_log_ = false;
  int listed_view_ = 0;
  int view_ch_ = 0;
  // The settings' view mode when last looked at.
  int settings_view_ = 0;
  SeriesList live_series_;
  QDateTime live_start_;
  // The view mode of the run whose series live_series_ holds.
  int live_view_ = 0;
  // Series (by kind, device and sub) the operator unticked, and those ticked by hand.
  QSet<QString> unticked_;
  QSet<QString> ticked_;
  PlotRequest request_;
  bool from_log_ = false;
  QDateTime log_start_;
  SeriesList log_series_;
  bool in_flight_ = false;
  bool dirty_ = true;
  // The ticked series changed since the last request was made.
  bool ticks_changed_ = true;
  // Since the frame on its way (or the last one) was asked for.
  QElapsedTimer asked_;
  // Since the range edits were last set.
  QElapsedTimer range_shown_;
  QImage frame_;
  PlotResult result_;
  int frames_ = 0;
  QStringList problems_;
  QString source_text_;
  QStringList log_files_;
  QString live_comment_;
  LogNaming naming_;

  QTimer* frame_timer_ = nullptr;
  QListWidget* legend_ = nullptr;
  TrendCanvas* canvas_ = nullptr;
  QComboBox* span_box_ = nullptr;
  QAction* follow_action_ = nullptr;
  QAction* live_action_ = nullptr;
  QCheckBox* lanes_box_ = nullptr;
  QCheckBox* auto_box_ = nullptr;
  QLineEdit* min_edit_ = nullptr;
  QLineEdit* max_edit_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* shot_area_ = nullptr;
};

// Opens a new trend window (several may be open) beside `parent`, the monitor window that asks
// for it, and returns it. It is a window of its own, not a child of `parent`: it stays in use
// while a dialog disables that window and stays open when a change of view mode hides it. The
// trends already open on the same engine take the view of `parent`. The window goes when it is
// closed, when the program ends, or with its engine.
TrendWindow* openTrendWindow(const TrendSources& sources, QWidget* parent);
// The trend windows open now, oldest first.
QList<TrendWindow*> trendWindows();

}  // namespace trend
}  // namespace kestrine

#include "trend_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleValidator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <utility>

#include "devices/connected.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "sampling/form_bg.h"
#include "settings/elm327_info.h"
#include "settings/startup_rules.h"
#include "trend/trend_files.h"
#include "trend/trend_placement.h"

namespace kestrine::trend {

namespace {

// Frames are asked for one at a time, at most this often: about 30 a second after the operator
// changed something, and about 15 a second while following live data. Showing a frame costs the
// sampling loop, which shares this thread (and waits on the X server's copy of the frame), so
// the frames that come only because the data moved come at what a trend needs.
constexpr int kFrameIntervalMs = 33;
constexpr int kLiveFrameIntervalMs = 66;
// A frame that takes long (a large window, many series, a slow machine) waits this many times
// its own cost, drawing and showing, before the next: the trend takes at most about a tenth.
constexpr double kFrameCostFactor = 10.0;
constexpr int kRangeTextIntervalMs = 500;
constexpr int kDefaultSpan = 1;
constexpr double kWheelStep = 0.8;
// The window's size, and the least it is shrunk to beside a monitor window.
constexpr QSize kWantedSize(1000, 600);
constexpr QSize kLeastSize(560, 360);
// Where a monitor window has no start and stop controls to find: its top left corner, where
// they are on every view. Around the controls, room for the pointer.
constexpr QSize kControlArea(360, 160);
constexpr int kControlMargin = 8;
// Colours for series whose settings colour another listed series already has.
constexpr std::array<QRgb, 12> kPalette = {0xFF4FC3F7, 0xFFFFB74D, 0xFF81C784, 0xFFE57373,
                                           0xFFBA68C8, 0xFFFFF176, 0xFF4DB6AC, 0xFFF06292,
                                           0xFFA1887F, 0xFF90A4AE, 0xFFAED581, 0xFF7986CB};
const QString kPause = QStringLiteral("一時停止");
const QString kResume = QStringLiteral("再開");
const QString kSpanNames[] = {QStringLiteral("10 秒"), QStringLiteral("1 分"),
                              QStringLiteral("10 分"), QStringLiteral("1 時間"),
                              QStringLiteral("全体")};

QString keyOf(const SeriesInfo& s) {
  return QStringLiteral("%1/%2/%3").arg(static_cast<int>(s.kind)).arg(s.device).arg(s.sub);
}

std::vector<TrendWindow*>& openWindows() {
  static std::vector<TrendWindow*> windows;
  return windows;
}

QString liveText(const QDateTime& start) {
  return QStringLiteral("ライブ: %1 開始").arg(start.toString(QStringLiteral("HH:mm:ss")));
}

QColor fromBgr(int32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The series a run of viewCh lists, for the devices connected now.
SeriesList connectedSeries(const TrendSources& sources, int viewCh) {
  SeriesList series;
  const auto add = [&](SeriesInfo::Kind kind, int device, int sub) {
    SeriesInfo info;
    info.kind = kind;
    info.device = device;
    info.sub = sub;
    info.name = seriesName(kind, device, sub);
    series.push_back(info);
  };
  if (viewCh == 4) {
    if (sources.USB_Probe)
      forEachConnected(sources.USB_Probe->HidCh, sources.USB_Probe->max_device, [&](int16_t p) {
        for (int a = 1; a <= sources.USB_Probe->max_input; ++a) add(SeriesInfo::Kind::Pin, p, a);
      });
  } else if (sources.USB_IO) {
    const USB_IO_IF& io = *sources.USB_IO;
    forEachConnected(io.HidCh, io.max_device,
                     [&](int16_t i) { add(SeriesInfo::Kind::ChannelValue, i, 0); });
    forEachConnected(io.HidCh, io.max_device, [&](int16_t i) {
      for (int k = 0; k < 8; ++k) add(SeriesInfo::Kind::Bit, i, k);
    });
  }
  return series;
}

// Whether the monitor window of viewCh shows the series (its LEDs or its values).
bool viewShows(int viewCh, const SeriesInfo& s) {
  switch (s.kind) {
    case SeriesInfo::Kind::Bit:
      return viewCh >= 1 && viewCh <= 3;
    case SeriesInfo::Kind::ChannelValue:
      return viewCh == 3;
    case SeriesInfo::Kind::Pin:
      return viewCh == 4;
  }
  return false;
}

}  // namespace

// Shows the frames and turns the mouse into zoom, pan and the cursor.
class TrendCanvas : public QWidget {
 public:
  explicit TrendCanvas(TrendWindow* window) : QWidget(window), window_(window) {
    setMouseTracking(true);
    setMinimumSize(320, 200);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  std::function<void(double, int)> zoomTime;
  std::function<void(double, int)> zoomValues;
  std::function<void(int, int)> pan;
  std::function<void(int)> cursorMoved;
  // Milliseconds the last paint took.
  double lastPaintMs = 0.0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QElapsedTimer clock;
    clock.start();
    QPainter painter(this);
    const QImage& frame = window_->frame();
    // Only what the frame does not cover is filled: the frame is copied in as it is.
    const QRegion uncovered = event->region() - QRegion(frame.rect());
    for (const QRect& r : uncovered) painter.fillRect(r, QColor::fromRgb(TrendPlot::kBackground));
    const QRect drawn = event->rect() & frame.rect();
    if (!drawn.isEmpty()) painter.drawImage(drawn.topLeft(), frame, drawn);
    lastPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  }
  void wheelEvent(QWheelEvent* event) override {
    const double factor = std::pow(kWheelStep, event->angleDelta().y() / 120.0);
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))
      zoomValues(factor, static_cast<int>(event->position().y()));
    else
      zoomTime(factor, static_cast<int>(event->position().x()));
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) drag_ = event->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
      pan(at.x() - drag_.x(), at.y() - drag_.y());
      drag_ = at;
    }
    cursorMoved(at.x());
  }
  void leaveEvent(QEvent*) override { cursorMoved(-1); }

 private:
  TrendWindow* window_;
  QPoint drag_;
};

TrendWindow::TrendWindow(const TrendSources& sources, QWidget* parent)
    : QMainWindow(parent),
      feed_(std::make_shared<SampleFeed>(SampleFeed::kDefaultQueueLimit, sources.device,
                                         sources.viewCh)),
      sources_(sources),
      view_ch_(sources.viewCh),
      settings_view_(sources.device ? sources.device->t_ViewCh : 0) {
  openWindows().push_back(this);
  setWindowFlag(Qt::Window);
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("FormTrend"));
  setWindowTitle(QStringLiteral("トレンド"));
  request_.spanMs = kSpansMs[kDefaultSpan];
  buildControls();
  renderer_ = std::make_unique<TrendRenderer>(feed_, this, this);
  if (sources_.engine) sources_.engine->addSampleSink(feed_);
  listSeries(connectedSeries(sources_, view_ch_));
  showStatus();
  resize(kWantedSize);
  frame_timer_ = new QTimer(this);
  frame_timer_->setSingleShot(true);
  connect(frame_timer_, &QTimer::timeout, this, &TrendWindow::askFrame);
  frame_timer_->start(kFrameIntervalMs);
}

TrendWindow::~TrendWindow() {
  std::erase(openWindows(), this);
  feed_->close();
  // The render thread ends before the window it posts to goes.
  renderer_.reset();
}

void TrendWindow::buildControls() {
  QToolBar* bar = addToolBar(QStringLiteral("トレンド"));
  bar->setMovable(false);
  bar->addWidget(new QLabel(QStringLiteral(" 表示幅 "), bar));
  span_box_ = new QComboBox(bar);
  span_box_->setObjectName(QStringLiteral("CB_Span"));
  for (const QString& name : kSpanNames) span_box_->addItem(name);
  span_box_->setCurrentIndex(kDefaultSpan);
  connect(span_box_, &QComboBox::activated, this, &TrendWindow::spanChosen);
  bar->addWidget(span_box_);
  follow_action_ = bar->addAction(kPause);
  follow_action_->setObjectName(QStringLiteral("Bt_Follow"));
  connect(follow_action_, &QAction::triggered, this, [this] { setFollowing(!isFollowing()); });
  // The button keeps the width of its longer text, so the controls after it stay where they are
  // when it turns into "再開".
  if (QWidget* button = bar->widgetForAction(follow_action_)) {
    int width = 0;
    for (const QString& text : {kResume, kPause}) {
      follow_action_->setText(text);
      width = std::max(width, button->sizeHint().width());
    }
    button->setFixedWidth(width);
  }
  bar->addSeparator();
  lanes_box_ = new QCheckBox(QStringLiteral("系列ごとの縦軸"), bar);
  lanes_box_->setObjectName(QStringLiteral("CB_Lanes"));
  lanes_box_->setToolTip(
      QStringLiteral("値の系列をそれぞれの帯に、それぞれの範囲で描きます (オフ: 共通の縦軸)"));
  connect(lanes_box_, &QCheckBox::toggled, this, &TrendWindow::setLanes);
  bar->addWidget(lanes_box_);
  bar->addSeparator();
  auto_box_ = new QCheckBox(QStringLiteral("縦軸自動"), bar);
  auto_box_->setObjectName(QStringLiteral("CB_AutoRange"));
  auto_box_->setChecked(true);
  connect(auto_box_, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      setAutoRange();
    else
      rangeEdited();
  });
  bar->addWidget(auto_box_);
  const auto addEdit = [&](const char* name, const QString& label) {
    bar->addWidget(new QLabel(label, bar));
    auto* edit = new QLineEdit(bar);
    edit->setObjectName(QLatin1String(name));
    edit->setValidator(new QDoubleValidator(edit));
    edit->setFixedWidth(80);
    connect(edit, &QLineEdit::editingFinished, this, &TrendWindow::rangeEdited);
    bar->addWidget(edit);
    return edit;
  };
  min_edit_ = addEdit("TB_Min", QStringLiteral(" 最小 "));
  max_edit_ = addEdit("TB_Max", QStringLiteral(" 最大 "));
  bar->addSeparator();
  QAction* open = bar->addAction(QStringLiteral("ログを開く…"));
  open->setObjectName(QStringLiteral("Bt_OpenLog"));
  connect(open, &QAction::triggered, this, &TrendWindow::chooseLogs);
  live_action_ = bar->addAction(QStringLiteral("ライブ表示に戻る"));
  live_action_->setObjectName(QStringLiteral("Bt_Live"));
  live_action_->setEnabled(false);
  // The log viewer has no live readings to go back to.
  live_action_->setVisible(hasLive());
  connect(live_action_, &QAction::triggered, this, &TrendWindow::backToLive);
  QAction* png = bar->addAction(QStringLiteral("PNG 保存…"));
  png->setObjectName(QStringLiteral("Bt_SavePng"));
  connect(png, &QAction::triggered, this, &TrendWindow::choosePng);
  // The window's own key, so it works with the keyboard in any of its controls.
  auto* closeKey = new QAction(this);
  closeKey->setObjectName(QStringLiteral("key_close"));
  closeKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  closeKey->setShortcutContext(Qt::WindowShortcut);
  connect(closeKey, &QAction::triggered, this, &QWidget::close);
  addAction(closeKey);

  shot_area_ = new QWidget(this);
  auto* layout = new QHBoxLayout(shot_area_);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(shot_area_);
  legend_ = new QListWidget(splitter);
  legend_->setObjectName(QStringLiteral("LB_Legend"));
  legend_->setMinimumWidth(180);
  legend_->setAccessibleName(QStringLiteral("系列"));
  connect(legend_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = legend_->row(item);
    if (row >= 0) setTicked(row, item->checkState() == Qt::Checked);
  });
  canvas_ = new TrendCanvas(this);
  canvas_->setParent(splitter);
  canvas_->setAccessibleName(QStringLiteral("グラフ"));
  canvas_->zoomTime = [this](double f, int x) { zoomTime(f, x); };
  canvas_->zoomValues = [this](double f, int y) { zoomValues(f, y); };
  canvas_->pan = [this](int dx, int dy) { pan(dx, dy); };
  canvas_->cursorMoved = [this](int x) {
    request_.cursorX = x;
    dirty_ = true;
  };
  splitter->addWidget(legend_);
  splitter->addWidget(canvas_);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter);
  setCentralWidget(shot_area_);
  // Long texts (log files, a picture's path) must not widen the window.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("TB_TrendStatus"));
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(status_, 1);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("TB_TrendMessage"));
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // A path the operator may want to copy.
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addWidget(message_, 1);
}

QString TrendWindow::statusText() const {
  return status_->text();
}

QString TrendWindow::messageText() const {
  return message_->text();
}

void TrendWindow::showMessage(const QString& text) {
  message_->setText(text);
  message_->setToolTip(text);
}

void TrendWindow::showStatus() {
  QString text = source_text_;
  if (const std::int64_t dropped = feed_->dropped(); dropped > 0)
    text += QStringLiteral("　表示が追いつかず %1 行を飛ばしました").arg(dropped);
  if (!problems_.isEmpty()) text += QStringLiteral("　") + problems_.join(QStringLiteral("　"));
  status_->setText(text);
  status_->setToolTip(problems_.join(QLatin1Char('\n')));
}

void TrendWindow::listSeries(const SeriesList& series) {
  const ELM327_Info* settings = sources_.device;
  const ORV_USB_Probe* probe = sources_.USB_Probe;
  const SeriesList before = std::exchange(series_, series);
  QSet<QRgb> used;
  std::size_t nextPalette = 0;
  for (SeriesInfo& s : series_) {
    const auto device = static_cast<int16_t>(s.device);
    int32_t colour = -1;
    QString comment = s.comment;
    switch (s.kind) {
      case SeriesInfo::Kind::ChannelValue:
        if (settings) {
          colour = settings->usbio_FontColor.get(device);
          if (comment.isEmpty()) comment = settings->usbio_comment.get(device);
        }
        break;
      case SeriesInfo::Kind::Bit:
        if (settings) {
          const auto bit = static_cast<int16_t>(8 * s.device + s.sub);
          colour = settings->bit_LEDColor.get(bit);
          if (comment.isEmpty()) comment = settings->bit_comment.get(bit);
        }
        break;
      case SeriesInfo::Kind::Pin:
        if (probe) {
          const auto pin = static_cast<int16_t>(probe->max_input * s.device + s.sub - 1);
          colour = probe->AN_pin_FontColor.get(pin);
          if (comment.isEmpty()) comment = probe->AN_pin_comment.get(pin);
        }
        break;
    }
    // Columns of a log that does not number its devices: no device's settings belong to them.
    if (!s.deviceNumbered) {
      colour = -1;
      comment = s.comment;
    }
    s.comment = comment;
    // A log tells its units in its titles; live, the settings tell them.
    if (!from_log_ && settings) {
      if (s.kind == SeriesInfo::Kind::ChannelValue)
        s.unit = settings->units.channel(s.device);
      else if (s.kind == SeriesInfo::Kind::Pin)
        s.unit = settings->units.pin(Units::kInputsPerProbe * s.device + s.sub - 1);
    }
    QColor shown = colour >= 0 ? fromBgr(colour) : QColor();
    // Two curves in one colour could not be told apart: the later one takes a palette colour.
    if (!shown.isValid() || used.contains(shown.rgb()))
      shown = QColor::fromRgb(kPalette[nextPalette++ % kPalette.size()]);
    used.insert(shown.rgb());
    s.colour = static_cast<int32_t>(shown.blue() << 16 | shown.green() << 8 | shown.red());
  }
  dirty_ = true;
  // A run of the series already listed, with the same names and colours (the usual start): the
  // legend stays as it is, and the sampling loop, which runs on this thread, is spared rebuilding
  // it.
  if (series_ == before && listed_for_log_ == from_log_ && listed_view_ == view_ch_ &&
      legend_->count() == static_cast<int>(series_.size()))
    return;
  listed_for_log_ = from_log_;
  listed_view_ = view_ch_;

  const QSignalBlocker block(legend_);
  legend_->clear();
  for (const SeriesInfo& s : series_) {
    auto* item = new QListWidgetItem(
        s.comment.isEmpty() ? nameWithUnit(s) : nameWithUnit(s) + QStringLiteral("  ") + s.comment,
        legend_);
    QPixmap swatch(14, 14);
    swatch.fill(fromBgr(s.colour));
    item->setIcon(QIcon(swatch));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const QString key = keyOf(s);
    const bool ticked =
        !unticked_.contains(key) && (ticked_.contains(key) || from_log_ || viewShows(view_ch_, s));
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  ticks_changed_ = true;
  dirty_ = true;
}

bool TrendWindow::isTicked(int index) const {
  const QListWidgetItem* item = legend_->item(index);
  return item && item->checkState() == Qt::Checked;
}

void TrendWindow::setTicked(int index, bool ticked) {
  if (index < 0 || index >= static_cast<int>(series_.size())) return;
  const QString key = keyOf(series_[static_cast<std::size_t>(index)]);
  (ticked ? unticked_ : ticked_).remove(key);
  (ticked ? ticked_ : unticked_).insert(key);
  if (QListWidgetItem* item = legend_->item(index); item && isTicked(index) != ticked) {
    const QSignalBlocker block(legend_);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  ticks_changed_ = true;
  dirty_ = true;
}

void TrendWindow::askFrame() {
  followSettingsView();
  // The frame on its way starts the timer again when it arrives.
  if (in_flight_) return;
  // Live frames follow the data; others only change when the operator does something.
  if (!isVisible() || (!dirty_ && (from_log_ || request_.mode == PlotRequest::Mode::Fixed))) {
    frame_timer_->start(kFrameIntervalMs);
    return;
  }
  request_.size = canvas_->size();
  request_.runStart = from_log_ ? log_start_ : live_start_;
  if (ticks_changed_) {
    request_.series.clear();
    for (int i = 0; i < static_cast<int>(series_.size()); ++i) {
      if (!isTicked(i)) continue;
      const SeriesInfo& s = series_[static_cast<std::size_t>(i)];
      request_.series.push_back({i, s.logic(), fromBgr(s.colour), s.name, s.comment,
                                 s.logic() ? s.device : -1, deviceName(s), s.sub, s.unit});
    }
    ticks_changed_ = false;
  }
  in_flight_ = true;
  dirty_ = false;
  asked_.start();
  renderer_->requestFrame(request_, from_log_);
}

void TrendWindow::frameReady(const QImage& image, const PlotResult& result) {
  in_flight_ = false;
  frame_ = image;
  result_ = result;
  ++frames_;
  // Following live data the range changes with nearly every frame, and redrawing the edits
  // (with the tool bar under them) costs the sampling loop on this thread: they catch up twice a
  // second then. Other frames come only after a change and always show it.
  const bool live = !from_log_ && request_.mode != PlotRequest::Mode::Fixed;
  if (!live || !range_shown_.isValid() || range_shown_.elapsed() >= kRangeTextIntervalMs) {
    showRange();
    range_shown_.start();
  }
  canvas_->update();
  if (frames_ % 30 == 0) showStatus();
  // Showing this frame costs about what showing the last one did.
  const double cost = result.renderMs + canvas_->lastPaintMs;
  const double interval = std::max<double>(
      live && !dirty_ ? kLiveFrameIntervalMs : kFrameIntervalMs, kFrameCostFactor * cost);
  frame_timer_->start(std::max(0, static_cast<int>(interval) - static_cast<int>(asked_.elapsed())));
}

void TrendWindow::liveSeries(const SeriesList& series, const QDateTime& runStart, int viewCh) {
  live_series_ = series;
  live_start_ = runStart;
  live_view_ = viewCh;
  // The run's view mode tells which of its series the operator sees in the monitor window.
  view_ch_ = viewCh;
  // The comment box is locked during a run: this is the run's comment.
  live_comment_ = sources_.device ? sources_.device->t_LogComment : QString();
  if (from_log_) return;
  source_text_ = liveText(runStart);
  listSeries(series);
  showStatus();
}

void TrendWindow::logOpened(const SeriesList& series, const QDateTime& runStart,
                            const QStringList& files, const QStringList& problems) {
  from_log_ = true;
  log_series_ = series;
  log_start_ = runStart;
  problems_ = problems;
  log_files_ = files;
  source_text_ = files.isEmpty() ? QStringLiteral("ログ: 読めたファイルはありません")
                                 : QStringLiteral("ログ: ") + files.join(QStringLiteral(", "));
  request_.mode = PlotRequest::Mode::WholeRun;
  span_box_->setCurrentIndex(static_cast<int>(std::size(kSpansMs)) - 1);
  showFollowing();
  listSeries(series);
  showStatus();
}

void TrendWindow::workerFailed(const QString& what) {
  problems_ << what;
  showStatus();
}

void TrendWindow::openLogs(const QStringList& paths) {
  if (paths.isEmpty()) return;
  renderer_->openLogs(paths);
}

void TrendWindow::showLive() {
  if (!hasLive()) return;
  from_log_ = false;
  problems_.clear();
  listLive();
  setSpan(span_box_->currentIndex());
}

void TrendWindow::listLive() {
  source_text_ = live_start_.isValid() ? liveText(live_start_) : QString();
  listSeries(live_series_.empty() ? connectedSeries(sources_, view_ch_) : live_series_);
  showStatus();
}

void TrendWindow::setView(int viewCh) {
  if (!isMonitorViewCh(viewCh) || viewCh == view_ch_) return;
  const bool otherSeries = !listsSameSeries(view_ch_, viewCh);
  view_ch_ = viewCh;
  if (otherSeries) {
    renderer_->keepLiveOnlyFor(viewCh);
    if (!listsSameSeries(live_view_, viewCh)) {
      live_series_.clear();
      live_start_ = QDateTime();
      live_view_ = 0;
    }
  }
  if (!from_log_) listLive();
}

void TrendWindow::followSettingsView() {
  if (!sources_.device || sources_.device->t_ViewCh == settings_view_) return;
  settings_view_ = sources_.device->t_ViewCh;
  setView(settings_view_);
}

void TrendWindow::backToLive() {
  if (from_log_)
    showLive();
  else
    setFollowing(true);
}

QString TrendWindow::logFolder() const {
  return sources_.device ? logFolderOf(*sources_.device, naming_) : QDir::homePath();
}

void TrendWindow::chooseLogs() {
  const QStringList paths =
      QFileDialog::getOpenFileNames(this, QStringLiteral("ログを開く"), logFolder(),
                                    QStringLiteral("ログ (*.csv *.xls);;すべてのファイル (*)"));
  openLogs(paths);
}

QString TrendWindow::pictureTitleText() const {
  const QString source =
      from_log_ ? logSourceText(log_files_) : liveSourceText(live_start_, live_comment_);
  return pictureTitle(source, result_.t0, result_.t1, from_log_ ? log_start_ : live_start_);
}

bool TrendWindow::savePng(const QString& path) {
  const QImage picture = withTitle(shot_area_->grab().toImage(), pictureTitleText(), font());
  const QString full = QFileInfo(path).absoluteFilePath();
  QString reason;
  if (writePng(picture, path, reason)) {
    showMessage(QStringLiteral("PNG を保存しました: %1").arg(full));
    return true;
  }
  showMessage(QStringLiteral("保存できませんでした: %1 (%2)").arg(full, reason));
  return false;
}

void TrendWindow::choosePng() {
  QFileDialog dialog(this, QStringLiteral("PNG 保存"),
                     QDir(logFolder()).filePath(proposedPngName(QDateTime::currentDateTime())),
                     QStringLiteral("PNG 画像 (*.png)"));
  dialog.setObjectName(QStringLiteral("FormTrendPng"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The dialog adds it to a name typed without a suffix, before it asks about replacing a file.
  dialog.setDefaultSuffix(QStringLiteral("png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().front();
  const QString path = withPngSuffix(chosen);
  // Only a name with another suffix is changed here, and the dialog asked about the other name.
  if (path != chosen && QFileInfo::exists(path)) {
    showMessage(QStringLiteral("保存しませんでした: 同じ名前のファイルがあります: %1").arg(path));
    return;
  }
  savePng(path);
}

void TrendWindow::setSpan(int spanIndex) {
  spanIndex = std::clamp(spanIndex, 0, static_cast<int>(std::size(kSpansMs)) - 1);
  span_box_->setCurrentIndex(spanIndex);
  const double span = kSpansMs[spanIndex];
  request_.mode = span > 0 ? PlotRequest::Mode::Follow : PlotRequest::Mode::WholeRun;
  if (span > 0) request_.spanMs = span;
  showFollowing();
  dirty_ = true;
}

void TrendWindow::showFollowing() {
  follow_action_->setText(isFollowing() ? kPause : kResume);
  live_action_->setEnabled(hasLive() && (from_log_ || !isFollowing()));
}

void TrendWindow::setLanes(bool lanes) {
  request_.lanes = lanes;
  if (lanes_box_->isChecked() != lanes) {
    const QSignalBlocker block(lanes_box_);
    lanes_box_->setChecked(lanes);
  }
  // Every band takes its own range: the shared range's controls have nothing to set then.
  for (QWidget* control : {static_cast<QWidget*>(auto_box_), static_cast<QWidget*>(min_edit_),
                           static_cast<QWidget*>(max_edit_)})
    control->setEnabled(!lanes);
  dirty_ = true;
}

void TrendWindow::spanChosen(int index) {
  setSpan(index);
}

bool TrendWindow::isFollowing() const {
  return request_.mode != PlotRequest::Mode::Fixed;
}

void TrendWindow::setFollowing(bool following) {
  if (following) {
    setSpan(span_box_->currentIndex());
    return;
  }
  request_.mode = PlotRequest::Mode::Fixed;
  request_.t0 = result_.t0;
  request_.t1 = result_.t1;
  showFollowing();
  dirty_ = true;
}

void TrendWindow::setFixedRange(double yMin, double yMax) {
  if (!(yMax > yMin)) return;
  request_.yAuto = false;
  request_.yMin = yMin;
  request_.yMax = yMax;
  const QSignalBlocker block(auto_box_);
  auto_box_->setChecked(false);
  showRange();
  dirty_ = true;
}

void TrendWindow::setAutoRange() {
  request_.yAuto = true;
  const QSignalBlocker block(auto_box_);
  auto_box_->setChecked(true);
  dirty_ = true;
}

void TrendWindow::rangeEdited() {
  bool okMin = false;
  bool okMax = false;
  const double yMin = min_edit_->text().toDouble(&okMin);
  const double yMax = max_edit_->text().toDouble(&okMax);
  if (okMin && okMax && yMax > yMin)
    setFixedRange(yMin, yMax);
  else if (!auto_box_->isChecked())
    setFixedRange(result_.yMin, result_.yMax);
}

void TrendWindow::showRange() {
  // The edits show the range in use unless the operator is typing into them.
  for (auto [edit, value] :
       {std::pair{min_edit_, result_.yMin}, std::pair{max_edit_, result_.yMax}})
    if (const QString text = QString::number(value, 'g', 6);
        !edit->hasFocus() && edit->text() != text)
      edit->setText(text);
}

void TrendWindow::zoomTime(double factor, int x) {
  const QRect area = result_.plotArea;
  if (area.width() <= 0) return;
  const double at = result_.t0 + (x - area.left()) / static_cast<double>(area.width()) *
                                     (result_.t1 - result_.t0);
  request_.mode = PlotRequest::Mode::Fixed;
  request_.t0 = at - (at - result_.t0) * factor;
  request_.t1 = at + (result_.t1 - at) * factor;
  result_.t0 = request_.t0;
  result_.t1 = request_.t1;
  showFollowing();
  dirty_ = true;
}

void TrendWindow::zoomValues(double factor, int y) {
  const QRect area = result_.valueArea;
  if (area.height() <= 0 || request_.lanes) return;
  const double at = result_.yMax - (y - area.top()) / static_cast<double>(area.height()) *
                                       (result_.yMax - result_.yMin);
  setFixedRange(at - (at - result_.yMin) * factor, at + (result_.yMax - at) * factor);
  result_.yMin = request_.yMin;
  result_.yMax = request_.yMax;
}

void TrendWindow::pan(int dx, int dy) {
  const QRect area = result_.plotArea;
  if (area.width() <= 0) return;
  const double dt = -dx / static_cast<double>(area.width()) * (result_.t1 - result_.t0);
  request_.mode = PlotRequest::Mode::Fixed;
  request_.t0 = result_.t0 + dt;
  request_.t1 = result_.t1 + dt;
  result_.t0 = request_.t0;
  result_.t1 = request_.t1;
  showFollowing();
  if (!request_.yAuto && !request_.lanes && result_.valueArea.height() > 0) {
    const double dv =
        dy / static_cast<double>(result_.valueArea.height()) * (request_.yMax - request_.yMin);
    setFixedRange(request_.yMin + dv, request_.yMax + dv);
  }
  dirty_ = true;
}

namespace {

QMargins frameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                  frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

// Beside the monitor window. Until the window manager has framed the window, its frame is
// taken to be like the monitor window's.
void placeBeside(TrendWindow& window, const QWidget& monitor) {
  const QScreen* screen = monitor.screen();
  if (!screen) return;
  const QRect frame = monitor.frameGeometry();
  const QRect inner = monitor.geometry();
  QRect controls;
  for (const char* name : {"Pic_Connect", "Pic_Disconnect"})
    if (const auto* control = monitor.findChild<QWidget*>(QLatin1String(name)))
      controls |= QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
  if (controls.isEmpty()) controls = QRect(inner.topLeft(), kControlArea) & frame;
  controls.adjust(-kControlMargin, -kControlMargin, kControlMargin, kControlMargin);
  const QMargins own = frameMargins(window);
  const QMargins margins = window.isVisible() && !own.isNull() ? own : frameMargins(monitor);
  const QRect placed = trendPlacement(frame, controls, screen->availableGeometry(),
                                      kWantedSize.grownBy(margins), kLeastSize.grownBy(margins));
  window.resize(placed.size().shrunkBy(margins));
  window.move(placed.topLeft());
}

}  // namespace

TrendWindow* openTrendWindow(const TrendSources& sources, QWidget* parent) {
  for (TrendWindow* open : openWindows())
    if (sources.engine && open->sources().engine == sources.engine) open->setView(sources.viewCh);
  auto* window = new TrendWindow(sources);
  const auto dispose = [window] { delete window; };
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window, dispose);
  // Its sources go with the engine.
  if (sources.engine) QObject::connect(sources.engine, &QObject::destroyed, window, dispose);
  if (parent) placeBeside(*window, *parent);
  window->show();
  // Framed now where the window manager frames at once.
  if (parent) placeBeside(*window, *parent);
  // Opened by a key or a menu, it is where the operator looks next.
  window->activateWindow();
  return window;
}

QList<TrendWindow*> trendWindows() {
  return QList<TrendWindow*>(openWindows().begin(), openWindows().end());
}

}  // namespace kestrine::trend

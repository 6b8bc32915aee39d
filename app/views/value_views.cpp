/*
 * Builds two monitor windows, one a grid of digital channels and one with rows of analog pins, and
 * keeps their numbers, units and colours up to date. The constructors fill several vectors that
 * share one index: panels, painters, unit labels and the value labels' original places. Settings
 * are applied over these controls, clamped to the number that were built. During a run, new texts
 * go into the labels, and the panel's painter is told only when the shown text really changes.
 * Index ranges from devicePanels translate a device number into its panels.
 */
#include "views/value_views.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <array>

#include "devices/orv_usb_probe_object.h"
#include "look/fonts.h"
#include "settings/elm327_info.h"
#include "views/channel_panel.h"
#include "views/monitor_controls.h"
#include "views/number_fit.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

// These are 0x00BBGGRR values, so red is the low byte: 0x8080FF is red 255, green 128, blue 128, a
// light red, and 0xFFC0C0 is a light blue.
constexpr int32_t kNameText = 0xC0C0C0;
constexpr int32_t kValueText = 0xE0E0E0;
constexpr int32_t kMaximumText = 0x8080FF;
constexpr int32_t kMinimumText = 0xFFC0C0;
constexpr int32_t kAverageText = 0x80FF80;
// Lies outside the 0x00BBGGRR range, so it cannot be mistaken for a background colour.
constexpr int kTransparent = -1;

// Where the controls of one panel go (twips).
struct PanelGeometry {
  QRect name;
  QRect back;
  QRect value;
  QRect maximum;
  QRect minimum;
  QRect average;
};

// The controls of panel n: the name box in parent, the others in parent's control layer, in the
// order they are stacked (the transparent labels over the background).
ValuePanel buildValuePanel(QWidget* parent, QWidget* layer, int n, const PanelGeometry& at,
                           double valueFontSize) {
  const QString dashes = QStringLiteral("---");
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  ValuePanel panel;
  panel.name = makeTextBox(parent, controlName("TB_View_Txt", n), at.name, kNameText, kDarkBox,
                           false, QStringLiteral("Ch"));
  // Made before the labels because Qt stacks siblings in creation order; made later, the box would
  // lie over them.
  panel.back = makeColourBox(layer, controlName("Lb_View_BackColor", n), at.back, kDarkBox);
  panel.value = makeLabel(layer, controlName("Lb_View_ch", n), at.value, kValueText, kTransparent,
                          right, dashes);
  panel.value->setFont(gothicFont(valueFontSize));
  panel.maximum = makeLabel(layer, controlName("Lb_View_ch_MAX", n), at.maximum, kMaximumText,
                            kTransparent, right, dashes);
  panel.minimum = makeLabel(layer, controlName("Lb_View_ch_MIN", n), at.minimum, kMinimumText,
                            kTransparent, right, dashes);
  panel.average = makeLabel(layer, controlName("Lb_View_ch_Avg", n), at.average, kAverageText,
                            kTransparent, Qt::AlignLeft | Qt::AlignVCenter, dashes);
  return panel;
}

// The controls of a panel that its ChannelPanel paints, bottom first.
std::vector<QWidget*> paintedControls(const ValuePanel& panel) {
  return {panel.back, panel.value, panel.maximum, panel.minimum, panel.average};
}

// One panel's share of Set_FormView, from its channel's or pin's settings.
void applyPanelSettings(const ValuePanel& panel, const QString& name, int32_t fontSize,
                        int32_t fontColour, int32_t backColour, int32_t analysis) {
  showFromStart(panel.name, name);
  // Starts from the label's present font so that the family chosen in buildValuePanel survives and
  // the size alone changes.
  QFont font = panel.value->font();
  // A size no font can take (a damaged settings file) becomes the smallest one.
  font.setPointSize(std::max(1, fontSize));
  panel.value->setFont(font);
  setForeColor(panel.value, fontColour);
  panel.back->setColour(backColour);
  // Any analysis value other than 1 hides all three. showUnit reads the minimum's hidden state, so
  // this has to run before it.
  for (QLabel* statistic : {panel.maximum, panel.minimum, panel.average})
    statistic->setVisible(analysis == 1);
}

constexpr int kChannels = 16;
constexpr int kBitsPerChannel = 8;
// Tables and not a formula because the steps are uneven: columns are 2310, 2325 and 2310 twips
// apart, rows 975, 1035 and 975. Channel k takes column k % 4 and row k / 4, so channel 6 sits at
// x 4740, y 1725.
constexpr std::array<int, 4> kChannelPanelX = {105, 2415, 4740, 7050};
constexpr std::array<int, 4> kChannelPanelY = {750, 1725, 2760, 3735};
// Offsets from the panel's left edge. The step is 150 twips except between the fourth and fifth
// LED, where 195 splits the byte into two groups of four.
constexpr std::array<int, kBitsPerChannel> kChannelLedX = {15, 165, 315, 465, 660, 810, 960, 1110};

constexpr int kProbes = 8;
// FormView_Value2::devicePanels in the header uses a literal 6 for the same quantity; the two must
// change together.
constexpr int kInputsPerProbe = 6;

// Pixels between a value and its unit, and the most of a value label's width a unit takes.
constexpr int kUnitGap = 3;
constexpr int kUnitShareDivisor = 2;

}  // namespace

// An index outside the built panels is ignored. An unchanged text returns early, so a steady
// reading costs no repaint.
void ValueWindow::setValueText(int index, const QString& text) {
  if (index < 0 || index >= static_cast<int>(panels_.size())) return;
  QLabel* value = panels_[index].value;
  if (value->text() == text) return;
  value->setText(text);
  panel_painters_[index]->controlChanged(value);
}

void ValueWindow::setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                                     const QString& average) {
  if (index < 0 || index >= static_cast<int>(panels_.size())) return;
  const ValuePanel& panel = panels_[index];
  showStatistic(index, panel.maximum, maximum);
  showStatistic(index, panel.minimum, minimum);
  showStatistic(index, panel.average, average);
}

// Defined here because NumberTextWidths is only forward declared in the header, and destroying the
// unique_ptr needs the complete type.
ValueWindow::~ValueWindow() = default;

// Collects the name box, value label and unit label of the device's panels; the statistics labels
// are left out. The range is clamped at both ends, so a device number without panels gives an
// empty list. With six panels per probe, device 2 covers panels 12 to 17.
std::vector<QWidget*> ValueWindow::deviceControls(int index) const {
  std::vector<QWidget*> controls;
  const auto [first, end] = devicePanels(index);
  for (int n = std::max(0, first); n < std::min(end, static_cast<int>(panels_.size())); ++n) {
    controls.push_back(panels_[static_cast<std::size_t>(n)].name);
    controls.push_back(panels_[static_cast<std::size_t>(n)].value);
    if (static_cast<std::size_t>(n) < unit_labels_.size())
      controls.push_back(unit_labels_[static_cast<std::size_t>(n)]);
  }
  return controls;
}

// Panel n must already be in panels_, and calls must come in panel order: the label and place are
// appended, so their index equals n only then. The place is recorded here, before showUnit ever
// narrows the value label.
QLabel* ValueWindow::addUnitLabel(QWidget* layer, int n) {
  const QLabel* value = panels_[static_cast<std::size_t>(n)].value;
  auto* label = new QLabel(layer);
  label->setObjectName(controlName("Lb_View_Unit", n));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setGeometry(value->geometry());
  label->hide();
  unit_labels_.push_back(label);
  value_places_.push_back(value->geometry());
  return label;
}

void ValueWindow::showUnit(int index, const QString& unit, int32_t colour) {
  // A negative index turns into a huge unsigned number, so the one comparison below rejects both
  // ends of the range.
  const auto n = static_cast<std::size_t>(index);
  if (n >= unit_labels_.size()) return;
  QLabel* label = unit_labels_[n];
  QLabel* value = panels_[n].value;
  const QRect place = value_places_[n];
  label->setText(unit);
  if (unit.isEmpty()) {
    label->hide();
    value->setGeometry(place);
    return;
  }
  setForeColor(label, colour);
  const QFontMetrics unitMetrics(label->font());
  const QFontMetrics valueMetrics(value->font());
  // The unit gets its text width plus 2 pixels, but no more than half the place. In a place 100
  // pixels wide, a unit with an advance of 20 gets 22: the value keeps 75, the gap takes 3 and the
  // unit starts at offset 78.
  const int width =
      std::min(unitMetrics.horizontalAdvance(unit) + 2, place.width() / kUnitShareDivisor);
  // Measured from the recorded place and not from the current geometry; otherwise each new call
  // would narrow the label further.
  value->setGeometry(place.adjusted(0, 0, -(width + kUnitGap), 0));
  // Both texts stand on one line: the value is centred in its label's height. Where the minimum
  // is shown below, the unit stands no lower than its top, so their letters do not meet.
  int baseline = place.top() + (place.height() - valueMetrics.height()) / 2 + valueMetrics.ascent();
  // isHidden reports an explicit hide, whereas isVisible would also be false while the window
  // itself is not shown yet. Both labels are children of the same layer, so their y values compare
  // directly. With place top 0 and height 28, a font 32 high with ascent 26 gives baseline 24; a
  // minimum at y 24 lifts it to 23.
  if (const QLabel* minimum = panels_[n].minimum; !minimum->isHidden())
    baseline = std::min(baseline, minimum->y() - 1);
  // Capping the height keeps the upper bound of the clamp below from falling under the lower one,
  // for which std::clamp is undefined.
  const int height = std::min(unitMetrics.height(), place.height());
  const int top = std::clamp(baseline - unitMetrics.ascent(), place.top(),
                             place.top() + place.height() - height);
  label->setGeometry(place.left() + place.width() - width, top, width, height);
  label->show();
  panel_painters_[n]->controlChanged(value);
}

void ValueWindow::deviceLookChanged(int index) {
  const auto [first, end] = devicePanels(index);
  for (int n = std::max(0, first); n < std::min(end, static_cast<int>(panels_.size())); ++n)
    panel_painters_[static_cast<std::size_t>(n)]->controlChanged(
        panels_[static_cast<std::size_t>(n)].value);
}

std::vector<QWidget*> FormView_Value2::deviceControls(int index) const {
  // The base class gives the pins' controls; the probe's own text box is added once, after them.
  std::vector<QWidget*> controls = ValueWindow::deviceControls(index);
  if (index >= 0 && index < static_cast<int>(probe_texts_.size()))
    controls.push_back(probe_texts_[static_cast<std::size_t>(index)]);
  return controls;
}

void ValueWindow::showStatistic(int index, QLabel* label, const QString& text) {
  // The measured widths hold for one font, so they are kept across calls and rebuilt when a label
  // arrives with a different one.
  if (!statistic_widths_ || statistic_widths_->font() != label->font())
    statistic_widths_ = std::make_unique<NumberTextWidths>(label->font());
  const QString shown =
      fittingCaption(text, label->contentsRect().width(), std::cref(*statistic_widths_));
  const QString tip = shown == text ? QString() : text;
  // Handled before the early return below: two different full values can shorten to the same
  // digits, and the tooltip must still follow the new one.
  if (label->toolTip() != tip) label->setToolTip(tip);
  if (label->text() == shown) return;
  label->setText(shown);
  panel_painters_[index]->controlChanged(label);
}

FormView_Value1::FormView_Value1(const AppObjects& objects, MonitorCommands& commands)
    : ValueWindow(3, objects, commands) {
  setObjectName(QStringLiteral("FormView_Value1"));
  buildCommon({.client = {9375, 4500},
               .connect = {165, 45},
               .disconnect = {1140, 45},
               .ledFirstRowX = 2250,
               .ledOtherRowsX = 2415,
               .status = {3615, 135, 2430, 195},
               .statusTextColour = 0xE0E0E0,
               .comment = {6150, 105, 3135, 240}});

  // Layer children take the same coordinates as the client's in the layouts here, while the name
  // boxes are placed in the client itself.
  QWidget* layer = makeControlLayer(client());
  for (int k = 0; k < kChannels; ++k) {
    const int x = kChannelPanelX[k % 4];
    const int y = kChannelPanelY[k / 4];
    panels_.push_back(buildValuePanel(client(), layer, k,
                                      {.name = {x, y - 225, 2235, 225},
                                       .back = {x, y, 2235, 675},
                                       .value = {x + 15, y + 120, 2220, 420},
                                       .maximum = {x + 990, y + 15, 1230, 180},
                                       .minimum = {x + 990, y + 480, 1230, 180},
                                       .average = {x + 15, y + 480, 1230, 180}},
                                      20.25));
    // The list runs from bottom to top, so the unit label and then the LEDs are added after the
    // background and the numbers.
    std::vector<QWidget*> painted = paintedControls(panels_.back());
    painted.push_back(addUnitLabel(layer, k));
    for (int m = 0; m < kBitsPerChannel; ++m) {
      // LEDs are stored flat, channel by channel: bit 3 of channel 5 is index 43, and the control
      // name carries the same number.
      bitLeds_.push_back(makeColourBox(layer, controlName("Pic_BitLED", kBitsPerChannel * k + m),
                                       {x + kChannelLedX[m], y + 30, 120, 60}, kBitLedOff));
      painted.push_back(bitLeds_.back());
    }
    panel_painters_.push_back(new ChannelPanel(client(), std::move(painted)));
  }
  // Comes last, when the panels, painters, unit labels and LEDs are all in place.
  load();
}

QString FormView_Value1::caption() const {
  return device().Application_title + QStringLiteral("　デジタル入力");
}

void FormView_Value1::applySettings() {
  const ELM327_Info& settings = device();
  // The settings' count may differ from the number of panels built. Extra channels are ignored,
  // and panels beyond a smaller count are left as they are.
  const int channels = std::min<int>(settings.MAX_Ch, static_cast<int>(panels_.size()));
  for (int16_t i = 0; i < channels; ++i) {
    applyPanelSettings(panels_[i], settings.usbio_comment.get(i), settings.usbio_Font_size.get(i),
                       settings.usbio_FontColor.get(i), settings.usbio_BackColor.get(i),
                       settings.usbio_analysis.get(i));
    // Must follow applyPanelSettings, since the unit is placed from the value's new font and from
    // whether the minimum is shown.
    showUnit(i, settings.units.channel(i), settings.usbio_FontColor.get(i));
  }
  const int bits = std::min<int>(settings.MAX_bit, static_cast<int>(bitLeds_.size()));
  for (int b = 0; b < bits; ++b) bitLeds_[b]->setColour(kBitLedOff);
}

FormView_Value2::FormView_Value2(const AppObjects& objects, MonitorCommands& commands)
    : ValueWindow(4, objects, commands) {
  setObjectName(QStringLiteral("FormView_Value2"));
  buildCommon({.client = {12705, 9510},
               .connect = {120, 90},
               .disconnect = {1095, 90},
               .ledFirstRowX = 2250,
               .ledOtherRowsX = 2415,
               .status = {3615, 135, 2430, 195},
               .statusTextColour = 0xE0E0E0,
               .comment = {6150, 105, 3135, 240},
               .border = CommonLayout::Border::Sizable});

  QWidget* layer = makeControlLayer(client());
  for (int j = 0; j < kProbes; ++j) {
    probe_texts_.push_back(makeTextBox(client(), controlName("TB_View_Device", j),
                                       {135, 570 + 1110 * j, 12465, 225}, kNameText, kDarkBox,
                                       false, QStringLiteral("Ch")));
    for (int k = 0; k < kInputsPerProbe; ++k) {
      // Panels are 2055 twips wide at a step of 2085, leaving 30 between them. The sixth ends at
      // 10545 + 2055 = 12600, level with the right edge of the probe's text box.
      const int x = 120 + 2085 * k;
      // A probe row takes 1110 twips: text box at 570, pin names at 825, panels from 1050 to 1620,
      // and the next text box at 1680.
      const int y = 1050 + 1110 * j;
      // The value label is a little wider than its panel and ends at the panel's right edge.
      panels_.push_back(buildValuePanel(client(), layer, kInputsPerProbe * j + k,
                                        {.name = {x, y - 225, 2055, 225},
                                         .back = {x, y, 2055, 570},
                                         .value = {x - 30, y + 150, 2085, 330},
                                         .maximum = {x + 900, y + 15, 1140, 180},
                                         .minimum = {x + 930, y + 375, 1110, 180},
                                         .average = {x + 15, y + 375, 1050, 180}},
                                        15.75));
      std::vector<QWidget*> painted = paintedControls(panels_.back());
      painted.push_back(addUnitLabel(layer, kInputsPerProbe * j + k));
      panel_painters_.push_back(new ChannelPanel(client(), std::move(painted)));
    }
  }
  load();
}

QString FormView_Value2::caption() const {
  return device().Application_title + QStringLiteral("　アナログ入力");
}

void FormView_Value2::applySettings() {
  const ORV_USB_Probe& probes = USB_Probe();
  // Probes and pins are clamped separately, because their counts come from two independent
  // settings.
  const int devices = std::min<int>(probes.max_device, static_cast<int>(probe_texts_.size()));
  for (int16_t j = 0; j < devices; ++j) showFromStart(probe_texts_[j], probes.AN_ch_comment.get(j));
  const int pins = std::min<int>(probes.max_DB, static_cast<int>(panels_.size()));
  for (int16_t i = 0; i < pins; ++i) {
    applyPanelSettings(panels_[i], probes.AN_pin_comment.get(i), probes.AN_pin_Font_size.get(i),
                       probes.AN_pin_FontColor.get(i), probes.AN_pin_BackColor.get(i),
                       probes.AN_pin_analysis.get(i));
    showUnit(i, device().units.pin(i), probes.AN_pin_FontColor.get(i));
  }
}

}  // namespace kestrine

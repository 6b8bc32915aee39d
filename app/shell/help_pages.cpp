/*
 * Turns a help source text from the resources into the aligned text of a page. helpPage picks the
 * source and its item gap from a table and hands the decoded text to buildHelpPage, which walks
 * the lines once and asks continuationIndent about each line that is not a heading. The indent of
 * a labelled line carries over to the unlabelled lines after it.
 */
#include "help_pages.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "shell_resources.h"

namespace kestrine {

namespace {

constexpr QChar kIdeographicSpace = QChar(0x3000);
constexpr QChar kFullWidthColon = QChar(0xFF1A);
const QString kLineEnd = QStringLiteral("\r\n");

struct PageSource {
  const char* resource;
  int itemGap;
};

constexpr PageSource kPages[] = {
    {":/help/101.txt", 2},
    {":/help/102.txt", 1},
    {":/help/103.txt", 1},
};

int halfWidthUnits(QChar c) {
  const char16_t u = c.unicode();
  const bool halfWidth = (u >= 0x20 && u <= 0x7E) || (u >= 0xFF61 && u <= 0xFF9F);
  return halfWidth ? 1 : 2;
}

bool isHeading(const QString& line) {
  static const QRegularExpression heading(QStringLiteral("^\\(\\d+\\)"));
  return heading.match(line).hasMatch();
}

}  // namespace

QString continuationIndent(const QString& labelledLine) {
  qsizetype end = labelledLine.indexOf(kFullWidthColon);
  if (end < 0) return QString();
  ++end;
  while (end < labelledLine.size() &&
         (labelledLine[end] == QLatin1Char(' ') || labelledLine[end] == kIdeographicSpace))
    ++end;
  // For "abc：" this counts 1+1+1+2 = 5 halves, which gives two ideographic spaces and one ordinary
  // space.
  int halves = 0;
  for (qsizetype i = 0; i < end; ++i) halves += halfWidthUnits(labelledLine[i]);
  QString indent(halves / 2, kIdeographicSpace);
  if (halves % 2) indent += QLatin1Char(' ');
  return indent;
}

QString buildHelpPage(const QString& source, int itemGap) {
  QStringList in = source.split(QLatin1Char('\n'));
  // Sources with LF or CR LF line ends give the same page.
  for (QString& line : in)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  while (!in.isEmpty() && in.last().isEmpty()) in.removeLast();
  if (in.isEmpty()) return QString();

  QStringList out{in.first(), QString()};
  QString indent;  // of the labelled entry the current line would continue
  bool firstItem = true;
  for (qsizetype i = 1; i < in.size(); ++i) {
    const QString& line = in[i];
    if (isHeading(line)) {
      // The empty line after the title already separates the first item.
      if (!firstItem)
        for (int gap = 0; gap < itemGap; ++gap) out.append(QString());
      firstItem = false;
      out.append(line);
      // A label's indent must not reach into the next item's explanation lines.
      indent.clear();
      continue;
    }
    // The colon alone counts two halves, so an empty result can only mean that the line has no
    // label.
    const QString label = continuationIndent(line);
    if (!label.isEmpty()) {
      out.append(kIdeographicSpace + line);
      indent = label;
    } else {
      out.append(kIdeographicSpace + indent + line);
    }
  }
  return out.join(kLineEnd);
}

QString helpPage(int page) {
  if (page < 1 || page > static_cast<int>(std::size(kPages))) return QString();
  ensureShellResources();
  const PageSource& source = kPages[page - 1];
  QFile file(QString::fromLatin1(source.resource));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return buildHelpPage(QString::fromUtf8(file.readAll()), source.itemGap);
}

}  // namespace kestrine

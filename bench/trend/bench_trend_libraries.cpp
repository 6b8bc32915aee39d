// The measurement behind the choice of the trend's plotting: one frame of 64 curves of 2400
// points each (two per pixel column of a 1200-pixel plot, what the trend history gives a 10 min
// span) drawn into an image of 1200 x 700 by plain QPainter, by QCustomPlot (its Qt 6 build)
// and by Qt Charts. The data change every frame, as they do while following a run, so each
// library is handed new points every time. No targets here: the frame goal is the program's own
// drawing, measured by bench_trend.
#include <qcustomplot.h>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/support/figures.h"

namespace {

constexpr int kSeries = 64;
constexpr int kColumns = 1200;
constexpr int kWidth = 1200;
constexpr int kHeight = 700;
constexpr int kFrames = 15;

std::vector<std::vector<QPointF>> curves(int frame) {
  std::vector<std::vector<QPointF>> all(kSeries);
  for (int s = 0; s < kSeries; ++s)
    for (int c = 0; c < kColumns; ++c) {
      const double v = std::sin((c + frame) * 0.01 + s) * 40 + s;
      all[s].push_back({static_cast<double>(c), v - 1});
      all[s].push_back({static_cast<double>(c), v + 1});
    }
  return all;
}

std::vector<double> measure(const std::function<void(int)>& frame) {
  frame(0);
  std::vector<double> ms;
  for (int i = 1; i <= kFrames; ++i) {
    QElapsedTimer clock;
    clock.start();
    frame(i);
    ms.push_back(clock.nsecsElapsed() / 1e6);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("platform %s, load average %.2f\n", qPrintable(QGuiApplication::platformName()),
              load[0]);

  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  kestrine::bench::reportSpreadOnly("frame, 64 curves, plain QPainter", measure([&](int f) {
                                      const auto data = curves(f);
                                      image.fill(Qt::black);
                                      QPainter painter(&image);
                                      painter.setPen(QColor(0, 200, 0));
                                      // Pixel coordinates, as the trend computes them.
                                      QPolygonF polygon;
                                      for (const auto& points : data) {
                                        polygon.clear();
                                        for (const QPointF& p : points)
                                          polygon << QPointF(p.x(), kHeight - (p.y() + 50) * 4.3);
                                        painter.drawPolyline(polygon);
                                      }
                                    }),
                                    "ms");

  QCustomPlot plot;
  plot.resize(kWidth, kHeight);
  for (int s = 0; s < kSeries; ++s) plot.addGraph();
  plot.xAxis->setRange(0, kColumns);
  plot.yAxis->setRange(-50, 110);
  kestrine::bench::reportSpreadOnly("frame, 64 curves, QCustomPlot", measure([&](int f) {
                                      const auto data = curves(f);
                                      for (int s = 0; s < kSeries; ++s) {
                                        QVector<QCPGraphData> points;
                                        points.reserve(static_cast<int>(data[s].size()));
                                        for (const QPointF& p : data[s])
                                          points.append({p.x(), p.y()});
                                        plot.graph(s)->data()->set(points, true);
                                      }
                                      plot.replot();
                                      image = plot.toPixmap(kWidth, kHeight).toImage();
                                    }),
                                    "ms");

  auto* chart = new QChart;
  std::vector<QLineSeries*> lines;
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setRange(0, kColumns);
  y->setRange(-50, 110);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (int s = 0; s < kSeries; ++s) {
    auto* line = new QLineSeries;
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
    lines.push_back(line);
  }
  chart->legend()->hide();
  QChartView view(chart);
  view.resize(kWidth, kHeight);
  kestrine::bench::reportSpreadOnly(
      "frame, 64 curves, Qt Charts", measure([&](int f) {
        const auto data = curves(f);
        for (int s = 0; s < kSeries; ++s)
          lines[s]->replace(QList<QPointF>(data[s].begin(), data[s].end()));
        image = view.grab().toImage();
      }),
      "ms");
  return 0;
}

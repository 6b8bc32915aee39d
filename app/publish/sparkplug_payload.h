// Sparkplug B: topics and payloads of an edge node (the station) whose devices are the run's
// boards or probes, with metrics named from the log's columns.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <string>

#include "logging/run_journal.h"

namespace kestrine::publish::sparkplug {

// DataType numbers of the Sparkplug B specification.
inline constexpr uint32_t kInt64 = 4;
inline constexpr uint32_t kDouble = 10;
inline constexpr uint32_t kBoolean = 11;
inline constexpr uint32_t kString = 12;

// spBv1.0/<group>/<type>/<station>[/<device>].
QString topic(const QString& group, const char* type, const QString& station,
              const QString& device = {});

// Devices of a run: one per connected board ("io<N>") or probe ("probe<N>").
int deviceCount(const LogLayout& layout);
QString deviceId(const LogLayout& layout, int device);

// NBIRTH: bdSeq and Node Control/Rebirth; NDEATH: bdSeq alone, no seq.
std::string nbirth(uint64_t timestamp, uint64_t seq, uint64_t bdSeq);
std::string ndeath(uint64_t bdSeq);

// DBIRTH of one device: every metric with its value in `row` (null when the row is absent or
// the cell empty) stamped `metricTimestamp` (historical when the row is), and its unit as the
// property "engUnit" where its column has one.
std::string dbirth(uint64_t timestamp, uint64_t seq, const LogLayout& layout, int device,
                   const JournalRow* row, uint64_t metricTimestamp, bool historical);
// DDATA of one device: the rows' cells as metrics stamped with the run start plus their elapsed
// time; those stamped before `historicalBefore` are historical.
std::string ddata(uint64_t timestamp, uint64_t seq, uint64_t runStartMs, const LogLayout& layout,
                  int device, std::span<const JournalRow> rows, uint64_t historicalBefore);
std::string ddeath(uint64_t timestamp, uint64_t seq);

// An NCMD payload that sets Node Control/Rebirth to true; false for anything else, damaged
// bytes included.
bool asksRebirth(const char* bytes, std::size_t length);

// The row holds a value of the device (a row a device did not answer for leaves its cells empty).
bool hasValue(const LogLayout& layout, int device, const JournalRow& row);

}  // namespace kestrine::publish::sparkplug

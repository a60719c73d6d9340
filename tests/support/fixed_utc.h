// A UTC clock that stands still where the test sets it.
#pragma once

#include "timeutil/ustimer.h"

class FixedUtc : public TIMESOURCES {
 public:
  void utc_time(SYSTEMTIME* utc) override { *utc = now; }
  SYSTEMTIME now = {};
};

inline SYSTEMTIME utc(int year, int month, int day, int hour, int minute, int second, int ms) {
  SYSTEMTIME t = {};
  t.wYear = static_cast<uint16_t>(year);
  t.wMonth = static_cast<uint16_t>(month);
  t.wDay = static_cast<uint16_t>(day);
  t.wHour = static_cast<uint16_t>(hour);
  t.wMinute = static_cast<uint16_t>(minute);
  t.wSecond = static_cast<uint16_t>(second);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

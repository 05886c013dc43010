#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "link/frame.h"

class QWidget;

// What every page asks before a request that replaces a module's values, and what it says once
// the module has acknowledged one.
namespace kestrix::pages {

// Standard question boxes (default: No); true when the engineer answered Yes.
// "写" of cells that were never read from the module nor loaded from a file.
bool confirmUnreadWrite(QWidget* page, const QString& caption, int moduleAddress);
// "写" of cells filled from an answer that failed its check.
bool confirmUnverifiedWrite(QWidget* page, const QString& caption, int moduleAddress);
// "初始化": the module's factory block replaces its values.
bool confirmInitialise(QWidget* page, const QString& caption, int moduleAddress);

// What an acknowledged request did, said after the outcome.
enum class Done { Written, WrittenToFlash, Initialised, Calibrated };

// `bytes` answer `request` as its acknowledgement: a sound short answer of its block and command.
bool isAcknowledgement(const std::vector<std::uint8_t>& bytes, int received, const QString& outcome,
                       const link::Request& request);
// "通讯正常, 已写入FLASH" and the like.
QString acknowledgedStatus(const QString& outcome, Done done);

}  // namespace kestrix::pages

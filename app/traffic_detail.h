#pragma once

#include <QString>

#include "link/traffic_rows.h"

namespace kestrix::app {

// The detail of one transaction for the monitor, as HTML: each frame in hex with the TCP
// prefix, the head, the data and the CRC told apart (and the CRC's verdict), the data as the
// page's fields where the page's block layout is known, and the stale bytes discarded before
// the request.
QString trafficDetailHtml(const link::TrafficRow& row, const QString& pageCaption);

}  // namespace kestrix::app

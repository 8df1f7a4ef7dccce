// The product's Bluetooth LE central: BlueZ over D-Bus. The bus is the system bus, DBUS_SYSTEM_BUS_ADDRESS
// when set. A machine without a system bus, without BlueZ on it, or with BlueZ but no adapter lists no
// adapter; any other D-Bus failure is an error of the listing.
#pragma once

#include "band/ble.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace band::ble {

// Completions of the central's operations run on `executor`.
std::shared_ptr<Central> make_bluez_central(boost::asio::any_io_executor executor);

}  // namespace band::ble

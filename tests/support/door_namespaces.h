// Unit tests and fuzz targets reach into every layer of the door: its names, unqualified.
#pragma once

namespace door {
namespace exchange {}
namespace store {}
namespace terminal {}
namespace console {}
namespace shown {}
namespace engine {}
namespace commands {}
namespace bbs {}
namespace profile {}
namespace actions {}
namespace table {}
namespace session {}
}  // namespace door

using namespace door;
using namespace door::exchange;
using namespace door::store;
using namespace door::terminal;
using namespace door::console;
using namespace door::shown;
using namespace door::engine;
using namespace door::commands;
using namespace door::bbs;
using namespace door::profile;
using namespace door::actions;
using namespace door::table;
using namespace door::session;

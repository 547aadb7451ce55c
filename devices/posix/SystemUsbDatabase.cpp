// Linux reads its devices from sysfs: there is no Windows device database.
#include "devices/UsbDatabase.h"

namespace KOVA {

std::shared_ptr<IUsbDatabase> SystemUsbDatabase() { return nullptr; }

}  // namespace KOVA

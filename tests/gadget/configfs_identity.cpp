/*
 * Builds one gadget in configfs, with a FunctionFS instance behind it, and takes it down again.
 * The constructor derives the names and runs create(), which makes the configfs tree, links the
 * function into its configuration, mounts FunctionFS and writes two blobs to ep0. Only then can
 * bind() put the gadget on a controller by writing the controller's name to the UDC file; unbind()
 * writes an empty line there. Failures are printed to stderr and come back as false, and the
 * destructor works from whatever state was reached.
 */
#include "tests/gadget/configfs_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/gadget/functionfs_descriptors.h"

namespace gadget {

namespace {

const std::string gadget_root = "/sys/kernel/config/usb_gadget";
const std::string udc_root = "/sys/class/udc";
const std::string ffs_root = "/dev/vellamor-ffs";

// No O_CREAT: the attribute files appear with their configfs directory. The value goes out in a
// single write, and a short one counts as failure.
bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "board_gadget: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  // close() may change errno, so the write's own error is kept for the message.
  int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    std::fprintf(stderr, "board_gadget: cannot write %s: %s\n", path.c_str(), std::strerror(saved));
    return false;
  }
  return true;
}

// An existing directory counts as success, so the root shared by all mounts, or one left by an
// earlier run, is used again.
bool make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "board_gadget: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// Four digits at least: 0xFF becomes "0x00ff". A 16-bit value takes six characters and the
// terminator, which fits.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

// Only printable ASCII reaches a configfs string; the model keeps to it.
std::string configfs_text(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// The device descriptor and the configuration joined into one key: is() compares it, so a single
// differing byte in either means another identity.
std::vector<uint8_t> Identity::descriptors_of(const sim::Presentation& p) {
  std::vector<uint8_t> bytes = sim::device_descriptor_bytes(p);
  std::vector<uint8_t> configuration = sim::configuration_bytes(p);
  bytes.insert(bytes.end(), configuration.begin(), configuration.end());
  return bytes;
}

Identity::Identity(int board, int number, const sim::Presentation& p)
    : descriptors_(descriptors_of(p)),
      strings_(p.descriptor.iManufacturer != 0 || p.descriptor.iProduct != 0 || p.descriptor.iSerialNumber != 0) {
  // Board 0, identity 1 with 0x1234 and 0x5678 gives "b0_1_12345678". The same name serves the
  // gadget directory, the function and the mount point.
  char name[40];
  std::snprintf(name, sizeof name, "b%d_%d_%04x%04x", board, number, p.descriptor.idVendor, p.descriptor.idProduct);
  name_ = name;
  dir_ = gadget_root + "/vellamor_" + name_;
  mount_ = ffs_root + "/" + name_;
  ok_ = create(p);
}

// Best effort: what is left behind only gets in the way of a later run.
Identity::~Identity() {
  // The order is the reverse of create(): configfs refuses to remove a function that is still
  // linked, and an open ep0 would keep the mount busy.
  unbind();
  ::unlink((dir_ + "/configs/c.1/ffs." + name_).c_str());
  if (ep0_ >= 0) ::close(ep0_);
  if (mounted_) ::umount(mount_.c_str());
  ::rmdir(mount_.c_str());
  ::rmdir((dir_ + "/functions/ffs." + name_).c_str());
  ::rmdir((dir_ + "/configs/c.1").c_str());
  ::rmdir((dir_ + "/strings/0x409").c_str());
  ::rmdir(dir_.c_str());
}

bool Identity::bind(const std::string& udc, const std::u16string& serial) {
  // A bare line end empties the string; nothing written would leave the last one.
  if (strings_ && !write_file(dir_ + "/strings/0x409/serialnumber", configfs_text(serial) + "\n")) return false;
  // A UDC carries one gadget at a time, so the identity before must be unbound first. After a
  // failed write bound_ stays false and unbind() does nothing.
  bound_ = write_file(dir_ + "/UDC", udc);
  return bound_;
}

void Identity::unbind() {
  if (bound_) write_file(dir_ + "/UDC", "\n");
  // Cleared even if the write failed, which makes a second call, such as the destructor's,
  // harmless.
  bound_ = false;
}

bool Identity::create(const sim::Presentation& p) {
  const usb::USB_DEVICE_DESCRIPTOR& d = p.descriptor;
  std::string function = dir_ + "/functions/ffs." + name_;
  if (!make_dir(dir_) || !write_file(dir_ + "/idVendor", hex(d.idVendor)) ||
      !write_file(dir_ + "/idProduct", hex(d.idProduct)) || !write_file(dir_ + "/bcdDevice", hex(d.bcdDevice)) ||
      !write_file(dir_ + "/bcdUSB", hex(d.bcdUSB)) || !write_file(dir_ + "/bDeviceClass", hex(d.bDeviceClass)) ||
      !write_file(dir_ + "/bDeviceSubClass", hex(d.bDeviceSubClass)) ||
      !write_file(dir_ + "/bDeviceProtocol", hex(d.bDeviceProtocol)) || !make_dir(dir_ + "/configs/c.1") ||
      !make_dir(function))
    return false;
  // With no string at all, the gadget's device descriptor names none.
  if (strings_ &&
      (!make_dir(dir_ + "/strings/0x409") || !write_file(dir_ + "/strings/0x409/manufacturer", "vellamor") ||
       !write_file(dir_ + "/strings/0x409/product", "board model")))
    return false;
  // The link is what puts the function into the configuration. Unlike make_dir(), an existing link
  // is an error here.
  if (::symlink(function.c_str(), (dir_ + "/configs/c.1/ffs." + name_).c_str()) != 0) {
    std::fprintf(stderr, "board_gadget: cannot link %s: %s\n", function.c_str(), std::strerror(errno));
    return false;
  }
  if (!make_dir(ffs_root) || !make_dir(mount_)) return false;
  // The mount source selects the FunctionFS instance, so it must equal the part after "ffs." in
  // the function's directory name.
  if (::mount(name_.c_str(), mount_.c_str(), "functionfs", 0, nullptr) != 0) {
    std::fprintf(stderr, "board_gadget: cannot mount FunctionFS %s: %s\n", name_.c_str(), std::strerror(errno));
    return false;
  }
  mounted_ = true;
  ep0_ = ::open((mount_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) {
    std::fprintf(stderr, "board_gadget: cannot open %s/ep0: %s\n", mount_.c_str(), std::strerror(errno));
    return false;
  }
  // FunctionFS wants the descriptors first and then the strings, each blob in one write; until
  // both are accepted the gadget cannot be bound. ep0 stays open afterwards, since the events are
  // read from it.
  for (const std::vector<uint8_t>& blob : {function_descriptors(sim::configuration_bytes(p)), function_strings()}) {
    if (::write(ep0_, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size())) {
      std::fprintf(stderr, "board_gadget: FunctionFS %s refused its descriptors: %s\n", name_.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

std::vector<std::string> udcs() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(udc_root.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir() gives no useful order. The sort is by text, so "dummy_udc.10" comes before
  // "dummy_udc.2".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace gadget

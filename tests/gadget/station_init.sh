#!/busybox/busybox sh
# shellcheck shell=dash
# The station guest's first process: loads the USB gadget stack with one
# dummy UDC per board slot, then hands the machine to systemd on a root of
# its own. The initramfs is no mount point, which systemd's sandboxes need,
# so the root is copied onto a tmpfs first.
export PATH=/busybox
/busybox/busybox --install -s /busybox
mkdir -p /proc /dev
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
stty -F /dev/ttyS1 raw -echo 2> /dev/null
echo "init $(cut -d' ' -f1 /proc/uptime)" > /dev/ttyS1
for m in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs; do
  args=
  [ "$m" = dummy_hcd ] && args="num=$(cat /proof/udcs)"
  # shellcheck disable=SC2086 # no argument, or one
  insmod "/modules/$m.ko" $args || echo "fail insmod $m" > /dev/ttyS1
done
umount /dev
umount /proc
mkdir -p /newroot
mount -t tmpfs -o mode=0755 tmpfs /newroot
for f in /*; do
  case $f in /newroot | /init | /proc | /dev) ;; *) cp -a "$f" /newroot/ ;; esac
done
mkdir -p /newroot/proc /newroot/sys /newroot/dev /newroot/run /newroot/tmp
exec switch_root /newroot /lib/systemd/systemd

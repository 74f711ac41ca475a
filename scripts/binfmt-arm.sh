#!/bin/sh
# Tests that start an ARM program from another ARM program (a server starting
# its children) need the kernel to hand ARM executables to qemu-arm. Registers
# that binfmt_misc entry when it is missing; needs root.
set -eu
dir=/proc/sys/fs/binfmt_misc
if [ ! -e "$dir/register" ]; then
	[ "$(id -u)" -eq 0 ] || { echo "binfmt-arm.sh: binfmt_misc is not mounted; ARM child processes will fail" >&2; exit 0; }
	mount -t binfmt_misc binfmt_misc "$dir"
fi
# The entry must keep argv[0] as given (flag P): multibin picks its applet by it.
for entry in "$dir"/qemu-arm "$dir"/arm; do
	[ -e "$entry" ] || continue
	if grep -q '^enabled' "$entry" && grep -q '^flags:.*P' "$entry"; then
		exit 0
	fi
	if [ "$(id -u)" -eq 0 ]; then
		echo "binfmt-arm.sh: replacing $entry, which does not keep argv[0]" >&2
		echo -1 > "$entry"
	fi
done
if [ "$(id -u)" -ne 0 ]; then
	echo "binfmt-arm.sh: no binfmt_misc entry for ARM and not root; ARM child processes will fail" >&2
	exit 0
fi
qemu=$(command -v qemu-arm)
echo "binfmt-arm.sh: registering $qemu for ARM executables" >&2
# The kernel itself decodes the \x escapes of magic and mask, so they are written as text.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s\n' ":qemu-arm:M::$magic:$mask:$qemu:FP" > "$dir/register"

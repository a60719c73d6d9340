#!/usr/bin/perl
# A stand-in for the journal's socket: binds a datagram socket at SOCKET and
# writes each entry it gets, in the journal's native protocol, into
# OUT_PREFIX.1, .2, ...: one line per field, "text NAME=VALUE" or "binary
# NAME=VALUE" by the form it came in, each byte of VALUE below 0x20, 0x7F
# and the backslash as \xHH. A datagram that is no such entry is written
# as "unreadable". Ends on SIGTERM, or after 120 s.
#   tests/station/journal_socket.pl SOCKET OUT_PREFIX
use strict;
use warnings;
use Socket;

my ($path, $out) = @ARGV;
socket(my $s, AF_UNIX, SOCK_DGRAM, 0) or die "socket: $!";
bind($s, pack_sockaddr_un($path)) or die "bind $path: $!";
$SIG{TERM} = sub { exit 0 };
alarm 120;
open(my $ready, '>', "$out.ready") or die;
close $ready;

sub shown { my $v = shift; $v =~ s/([\x00-\x1f\x7f\\])/sprintf('\\x%02X', ord $1)/ge; return $v }

my $n = 0;
while (1) {
  my $entry = '';
  defined recv($s, $entry, 1 << 20, 0) or next;
  my @lines;
  my $ok = 1;
  while (length $entry) {
    if ($entry =~ /\A([^\n=]+)=([^\n]*)\n/) {
      push @lines, "text $1=" . shown($2);
      $entry = substr($entry, length($&));
    } elsif ($entry =~ /\A([^\n=]+)\n/ && length($entry) >= length($&) + 8) {
      my $name = $1;
      my $size = unpack('Q<', substr($entry, length($&), 8));
      my $at = length($&) + 8;
      if (length($entry) < $at + $size + 1 || substr($entry, $at + $size, 1) ne "\n") { $ok = 0; last }
      push @lines, "binary $name=" . shown(substr($entry, $at, $size));
      $entry = substr($entry, $at + $size + 1);
    } else {
      $ok = 0;
      last;
    }
  }
  $n++;
  open(my $f, '>', "$out.$n.tmp") or die;
  print $f $ok ? join("\n", @lines) . "\n" : "unreadable\n";
  close $f;
  rename("$out.$n.tmp", "$out.$n");
}

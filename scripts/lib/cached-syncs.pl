#!/usr/bin/env perl
# The locks, conditions, atomics and thread-local objects that objects
# declare in the tree's own product code (outside its tests, benchmarks,
# tools, test doubles and fuzzers: a std::mutex inside a library's own type
# is the library's). Each object is read by sync-objects.pl beside this
# file (through readelf), and what it declares, which depends on the
# object alone, is kept in CACHE (a folder of the build tree) by the
# object's content, the reader's text and readelf's version: a run after
# the first reads only the objects built again. The objects not kept are
# read JOBS at a time. Which declarations are the tree's is judged at every
# run, from the kept declarations' files. Input: the objects, relative to
# BUILD, one a line; output "object|kind|name|file:line" (the file
# relative to the tree), and "object|nodebug|" for an object compiled
# without types; an object that cannot be read fails the run. The kept
# results of objects no longer built are removed.
#   cached-syncs.pl CACHE JOBS BUILD TREE [BUILT_FROM]
use strict;
use warnings;
use File::Basename qw(dirname);
use FindBin;
use lib $FindBin::Bin;
use ObjectCache;
use TreePath;

my ($cache, $jobs, $build, $tree, $built_from) = @ARGV;
$built_from //= $tree;
$jobs = 1 unless $jobs && $jobs =~ /^\d+$/ && $jobs > 0;
my $reader = dirname(__FILE__) . "/sync-objects.pl";
mkdir $cache unless -d $cache;
-d $cache or die "threads: cannot make $cache: $!\n";
my $readelf = `readelf --version 2>/dev/null`;
$readelf =~ /\S/ or die "threads: readelf does not run\n";
my $salt = ObjectCache::salt([$reader], (split /\n/, $readelf)[0]);

my @objects;
while (my $line = <STDIN>) {
	chomp $line;
	push @objects, $line if length $line;
}
my $sums = ObjectCache::hashes($build, @objects);
my (%facts, @missed, %key_of);
for my $o (@objects) {
	my $sum = $sums->{$o} // die "threads: $build/$o cannot be read\n";
	my $key = $key_of{$o} = "$sum-$salt";
	if (my $kept = ObjectCache::fetch($cache, $key)) { $facts{$o} = $kept; }
	else { push @missed, $o; }
}

# Each object's debug information: its line table's file names, then its
# entries (readelf's warnings left out: it applies no thread-local
# variable's relocation, which no line read here needs).
my ($read, $failed) = ObjectCache::run_all(
	$cache, $jobs, \@missed,
	sub {
		my ($o) = @_;
		return system("bash", "-c", 'set -o pipefail
			{ readelf -W --debug-dump=line "$1" 2>/dev/null | sed "/Line Number Statements/q"
				readelf -W --debug-dump=info "$1" 2>/dev/null; } | perl "$2"', "read", "$build/$o", $reader) == 0;
	});
die "threads: the debug information of " . join(", ", map { "$build/$_" } sort keys %$failed) . " could not be read\n"
	if %$failed;
for my $o (@missed) {
	$facts{$o} = $read->{$o};
	ObjectCache::keep($cache, $key_of{$o}, $facts{$o});
}
ObjectCache::prune($cache, { map { $_ => 1 } values %key_of });

# A path of the tree's product code, relative; undef outside it.
my $in_tree = TreePath::resolver($tree, $built_from);
sub product_file {
	my ($path) = @_;
	my $rel = $in_tree->($path) // return undef;
	return undef if "/$rel" =~ m{/(?:tests?|fuzz)/} || $rel =~ m{^(?:bench|tools|sim|passthrough|build[^/]*)/};
	return $rel;
}
for my $o (@objects) {
	my %seen;
	for my $fact (@{ $facts{$o} }) {
		chomp(my $l = $fact);
		if ($l eq "nodebug|") { print "$o|$l\n"; next; }
		my ($kind, $name, $file, $line) = $l =~ /^([^|]+)\|(.*)\|([^|]*)\|(\d+)$/ or next;
		my $rel = product_file($file) // next;
		my $out = "$o|$kind|$name|$rel:$line";
		print "$out\n" unless $seen{$out}++;
	}
}

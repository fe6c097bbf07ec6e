#!/usr/bin/env perl
# The calls of guarded symbols in objects, placed by place-calls.pl beside
# this file, with each object's result kept in CACHE (a folder of the build
# tree): an object whose content, placer, guarded names and source folder
# are those of a kept result is not read again. A result names the files of
# the tree whose text gave its functions' signatures, with their contents'
# hashes, and stands only while they are the same (a source edited without
# its object built again is read again). The objects not kept are placed
# JOBS at a time. Input and output are place-calls.pl's ("object|source"
# lines in, "source|function|symbol|file:line|declared" out); the kept results of
# objects no longer built are removed.
#   cached-calls.pl CACHE JOBS BUILD GUARDED TREE [BUILT_FROM]
use strict;
use warnings;
use File::Basename qw(dirname);
use FindBin;
use lib $FindBin::Bin;
use ObjectCache;

my ($cache, $jobs, $build, $guarded, $tree, $built_from) = @ARGV;
$built_from //= $tree;
$jobs = 1 unless $jobs && $jobs =~ /^\d+$/ && $jobs > 0;
my $placer = dirname(__FILE__) . "/place-calls.pl";
mkdir $cache unless -d $cache;
-d $cache or die "writers: cannot make $cache: $!\n";

# The placer's text and the tree-path module's it uses.
my $salt = ObjectCache::salt([ $placer, dirname(__FILE__) . "/TreePath.pm" ], $guarded, $built_from);

my @entries;
while (my $line = <STDIN>) {
	chomp $line;
	push @entries, $line if length $line;
}
my $objects = ObjectCache::hashes($build, map { (split /\|/, $_, 2)[0] } @entries);

# The kept results: read, and their tree files' hashes checked together.
my (%result, %needs, @missed, %key_of);
for my $entry (@entries) {
	my ($obj) = split /\|/, $entry, 2;
	my $sum = $objects->{$obj};
	if (!defined $sum) { push @missed, $entry; next; }
	my $key = "$sum-$salt";
	$key_of{$entry} = $key;
	if (my $kept = ObjectCache::fetch($cache, $key)) {
		my (@files, @lines);
		for (@$kept) {
			if (/^@ ([0-9a-f]{64}) (.+)$/) { push @files, [ $1, $2 ]; }
			else { push @lines, $_; }
		}
		$result{$entry} = \@lines;
		$needs{$entry} = \@files;
	} else {
		push @missed, $entry;
	}
}
my %wanted;
$wanted{ $_->[1] } = 1 for map { @$_ } values %needs;
my $tree_sums = ObjectCache::hashes($tree, sort keys %wanted);
for my $entry (sort keys %needs) {
	for my $f (@{ $needs{$entry} }) {
		next if ($tree_sums->{ $f->[1] } // "") eq $f->[0];
		delete $result{$entry};
		push @missed, $entry;
		last;
	}
}

# The rest placed, JOBS at a time.
my ($placed, $failed) = ObjectCache::run_all(
	$cache, $jobs, \@missed,
	sub {
		my ($entry) = @_;
		open(my $in, "|-", "perl", $placer, $build, $guarded, $tree, $built_from) or return 0;
		print $in "$entry\n";
		return close $in;
	});
my %fresh;
for my $entry (@missed) {
	if ($failed->{$entry}) {
		# Named as a finding: an object whose calls are unknown is no pass.
		my ($obj, $src) = split /\|/, $entry, 2;
		$result{$entry} = [ "$src|(the placing of its calls failed)|the guarded symbols of $obj|\n" ];
		next;
	}
	$result{$entry} = $placed->{$entry};
	$fresh{$entry} = 1;
}

# Each fresh result kept, with the tree files its places name. A result
# that names a file outside the tree (an object whose debug information
# points elsewhere) or a call it could not place is not kept: what it
# depends on cannot be checked at the next run.
my (%files_of, %unkept);
for my $entry (keys %fresh) {
	for my $l (@{ $result{$entry} }) {
		my ($function, $where) = (split /\|/, $l, 5)[ 1, 3 ];
		$where //= "";
		chomp $where;
		if ($where =~ /^([^\/].*):\d+$/) { $files_of{$entry}{$1} = 1; }
		elsif ($where ne "") { $unkept{$entry} = 1; }
		$unkept{$entry} = 1 if ($function // "") eq "(unknown)";
	}
}
my %all_files;
$all_files{$_} = 1 for map { keys %$_ } values %files_of;
my $fresh_sums = ObjectCache::hashes($tree, sort keys %all_files);
for my $entry (keys %fresh) {
	my $key = $key_of{$entry};
	next unless defined $key && !$unkept{$entry};
	my @header;
	my $keep = 1;
	for my $f (sort keys %{ $files_of{$entry} // {} }) {
		my $sum = $fresh_sums->{$f};
		if (!defined $sum) { $keep = 0; last; }
		push @header, "@ $sum $f\n";
	}
	ObjectCache::keep($cache, $key, [ @header, @{ $result{$entry} } ]) if $keep;
}

# The results of objects no longer built go.
ObjectCache::prune($cache, { map { $_ => 1 } values %key_of });

print @{ $result{$_} } for @entries;

#!/usr/bin/env perl
# The calls of guarded symbols in objects, placed by place-calls.pl beside
# this file, with each object's result kept in CACHE (a folder of the build
# tree): an object whose content, placer, guarded names and source folder
# are those of a kept result is not read again. A result names the files of
# the tree whose text gave its functions' signatures, with their contents'
# hashes, and stands only while they are the same (a source edited without
# its object built again is read again). The objects not kept are placed
# JOBS at a time. Input and output are place-calls.pl's ("object|source"
# lines in, "source|function|symbol|file:line" out); the kept results of
# objects no longer built are removed.
#   cached-calls.pl CACHE JOBS BUILD GUARDED TREE [BUILT_FROM]
use strict;
use warnings;
use File::Basename qw(dirname);

my ($cache, $jobs, $build, $guarded, $tree, $built_from) = @ARGV;
$built_from //= $tree;
$jobs = 1 unless $jobs && $jobs =~ /^\d+$/ && $jobs > 0;
my $placer = dirname(__FILE__) . "/place-calls.pl";
mkdir $cache unless -d $cache;
-d $cache or die "writers: cannot make $cache: $!\n";

# The hashes of files, by sha256sum (one process for them all).
sub hashes {
	my ($dir, @files) = @_;
	my %sum;
	return \%sum unless @files;
	my $pid = open(my $out, "-|") // die "writers: fork: $!\n";
	if (!$pid) {
		chdir $dir or exit 1;
		open(my $in, "|-", "xargs", "-0", "-r", "sha256sum", "--") or exit 1;
		print $in map { "$_\0" } @files;
		close $in;
		exit 0;
	}
	while (<$out>) {
		chomp;
		$sum{$2} = $1 if /^([0-9a-f]{64})  (.*)$/;
	}
	close $out;
	return \%sum;
}

my $salt = do {
	# The placer's text and the tree-path module's it uses.
	my $text = "";
	for my $file ($placer, dirname(__FILE__) . "/TreePath.pm") {
		open(my $h, "<", $file) or die "writers: $file: $!\n";
		local $/;
		$text .= <$h>;
	}
	require Digest::SHA;
	substr(Digest::SHA::sha256_hex(join("\n", $text, $guarded, $built_from)), 0, 16);
};

my @entries;
while (my $line = <STDIN>) {
	chomp $line;
	push @entries, $line if length $line;
}
my $objects = hashes($build, map { (split /\|/, $_, 2)[0] } @entries);

# The kept results: read, and their tree files' hashes checked together.
my (%result, %needs, @missed, %key_of);
for my $entry (@entries) {
	my ($obj) = split /\|/, $entry, 2;
	my $sum = $objects->{$obj};
	if (!defined $sum) { push @missed, $entry; next; }
	my $key = "$sum-$salt";
	$key_of{$entry} = $key;
	my $path = "$cache/$key";
	if (open(my $h, "<", $path)) {
		my (@files, @lines);
		while (<$h>) {
			if (/^@ ([0-9a-f]{64}) (.+)$/) { push @files, [ $1, $2 ]; }
			else { push @lines, $_; }
		}
		close $h;
		$result{$entry} = \@lines;
		$needs{$entry} = \@files;
	} else {
		push @missed, $entry;
	}
}
my %wanted;
$wanted{ $_->[1] } = 1 for map { @$_ } values %needs;
my $tree_sums = hashes($tree, sort keys %wanted);
for my $entry (sort keys %needs) {
	for my $f (@{ $needs{$entry} }) {
		next if ($tree_sums->{ $f->[1] } // "") eq $f->[0];
		delete $result{$entry};
		push @missed, $entry;
		last;
	}
}

# The rest placed, JOBS at a time, each result kept.
my $n = 0;
my %running;
my @pending = @missed;
my %fresh;
while (@pending || %running) {
	while (@pending && keys(%running) < $jobs) {
		my $entry = shift @pending;
		my $out = "$cache/.placing.$$." . $n++;
		my $pid = fork() // die "writers: fork: $!\n";
		if (!$pid) {
			open(STDOUT, ">", $out) or exit 1;
			open(my $in, "|-", "perl", $placer, $build, $guarded, $tree, $built_from) or exit 1;
			print $in "$entry\n";
			close $in or exit 1;
			exit 0;
		}
		$running{$pid} = [ $entry, $out ];
	}
	my $pid = wait();
	last if $pid < 0;
	my $job = delete $running{$pid} or next;
	my ($entry, $out) = @$job;
	if ($?) {
		# Named as a finding: an object whose calls are unknown is no pass.
		my ($obj, $src) = split /\|/, $entry, 2;
		$result{$entry} = [ "$src|(the placing of its calls failed)|the guarded symbols of $obj|\n" ];
		unlink $out;
		next;
	}
	open(my $h, "<", $out) or die "writers: $out: $!\n";
	my @lines = <$h>;
	close $h;
	$result{$entry} = \@lines;
	$fresh{$entry} = $out;
}

# Each fresh result kept, with the tree files its places name. A result
# that names a file outside the tree (an object whose debug information
# points elsewhere) or a call it could not place is not kept: what it
# depends on cannot be checked at the next run.
my (%files_of, %unkept);
for my $entry (keys %fresh) {
	for my $l (@{ $result{$entry} }) {
		my ($function, $where) = (split /\|/, $l, 4)[ 1, 3 ];
		$where //= "";
		chomp $where;
		if ($where =~ /^([^\/].*):\d+$/) { $files_of{$entry}{$1} = 1; }
		elsif ($where ne "") { $unkept{$entry} = 1; }
		$unkept{$entry} = 1 if ($function // "") eq "(unknown)";
	}
}
my %all_files;
$all_files{$_} = 1 for map { keys %$_ } values %files_of;
my $fresh_sums = hashes($tree, sort keys %all_files);
for my $entry (keys %fresh) {
	my $out = $fresh{$entry};
	my $key = $key_of{$entry};
	my @header;
	my $keep = defined $key && !$unkept{$entry};
	for my $f (sort keys %{ $files_of{$entry} // {} }) {
		my $sum = $fresh_sums->{$f};
		if (!defined $sum) { $keep = 0; last; }
		push @header, "@ $sum $f\n";
	}
	if ($keep && open(my $h, ">", "$out.entry")) {
		print $h @header, @{ $result{$entry} };
		close $h;
		rename "$out.entry", "$cache/$key";
	}
	unlink $out, "$out.entry";
}

# The results of objects no longer built go.
my %live = map { $_ => 1 } values %key_of;
if (opendir(my $d, $cache)) {
	for my $f (readdir $d) {
		next if $f =~ /^\./ || $live{$f};
		unlink "$cache/$f";
	}
	closedir $d;
}

print @{ $result{$_} } for @entries;

#!/usr/bin/env perl
# Compares the objects the code declares with the thread map's rows of
# objects (the table "objects | reached by | under ThreadSanitizer" of the
# section "Threads" of docs/ARCHITECTURE.md), and the tests the rows name
# with those CTest knows. FOUND: lines "object|kind|name|file:line" (from
# sync-objects.pl), TESTS: `ctest --show-only=json-v1` of the built tree,
# PENDING: names of objects without a row, each with why (may be absent).
# Prints each fault on stderr and their count on stdout.
#   thread-map.pl FOUND MAP TESTS BUILD [PENDING]
use strict;
use warnings;
use JSON::PP;

my ($found_file, $map_file, $tests_file, $build, $pending_file) = @ARGV;
my $faults = 0;
sub fault { print STDERR "threads: $_[0]\n"; $faults++; }

# What the code declares: name -> {kind, where}.
# A name declared in two files (each in an anonymous namespace, or static)
# is each file's own: named "name (file)".
my (%object, @nodebug, %declared);
open(my $fh, "<", $found_file) or die "threads: $found_file: $!\n";
while (<$fh>) {
	chomp;
	my ($obj, $kind, $name, $where) = split /\|/, $_, 4;
	if ($kind eq 'nodebug') { push @nodebug, $obj; next; }
	(my $file = $where) =~ s/:\d+$//;
	$declared{$name}{$file} //= { kind => $kind, where => $where };
}
close $fh;
for my $name (keys %declared) {
	my @files = keys %{ $declared{$name} };
	for my $file (@files) {
		$object{ @files > 1 ? "$name ($file)" : $name } = $declared{$name}{$file};
	}
}
for my $o (@nodebug) {
	fault("$o records no types or variables (built with -g1): its target takes kv_target_defaults, which builds the product code of this tree with -g");
}

# The tests CTest knows: name -> {labels, programs}.
my $json = do { local $/; open(my $h, "<", $tests_file) or die "threads: $tests_file: $!\n"; <$h> };
my $tests = decode_json($json)->{tests} // [];
my (%labels_of, %tests_of_program);
for my $t (@$tests) {
	my %l;
	for my $p (@{ $t->{properties} // [] }) {
		next unless $p->{name} eq 'LABELS';
		$l{$_} = 1 for @{ $p->{value} };
	}
	$labels_of{ $t->{name} } = \%l;
	my %progs;
	for my $c (@{ $t->{command} // [] }) {
		next if $c =~ /^-/ || $c !~ m{/};
		(my $base = $c) =~ s{.*/}{};
		$progs{$base} = 1;
	}
	push @{ $tests_of_program{$_} }, $t->{name} for keys %progs;
}

# The map's rows of objects.
open(my $mh, "<", $map_file) or die "threads: $map_file: $!\n";
my ($in_threads, $in_table, %row_of, @rows) = (0, 0);
my $n = 0;
while (my $l = <$mh>) {
	$n++;
	if ($l =~ /^## /) { $in_threads = $l =~ /^## Threads\b/; $in_table = 0; next; }
	next unless $in_threads;
	if ($l =~ /^\|\s*objects?\s*\|/) { $in_table = 1; next; }
	if ($l !~ /^\|/) { $in_table = 0 if $in_table && $l =~ /\S/; next; }
	next unless $in_table;
	next if $l =~ /^\|[\s|:-]+\|?\s*$/;
	my @cells = split /(?<!\\)\|/, $l;
	shift @cells;
	my ($names, $reach, $under) = @cells;
	$under //= '';
	my @names = ($names // '') =~ /`([^`]+)`/g;
	my $row = { line => $n, names => \@names, reach => $reach // '', under => $under };
	push @rows, $row;
	for my $name (@names) {
		if ($row_of{$name}) { fault("$map_file:$n: `$name` has a row already (line $row_of{$name}{line})"); next; }
		$row_of{$name} = $row;
	}
}
close $mh;
fault("$map_file: the section \"Threads\" has no table of objects (| objects | reached by | under ThreadSanitizer |)") unless @rows;

my %pending;
if (defined $pending_file && -f $pending_file) {
	open(my $ph, "<", $pending_file) or die "threads: $pending_file: $!\n";
	my $n = 0;
	while (<$ph>) {
		$n++;
		chomp;
		next if /^\s*(?:#|$)/;
		my ($name, $why) = /^\s*(.*?)\s*(?:#\s*(.*?))?\s*$/;
		fault("$pending_file:$n: `$name` names no reason (\"# why\" after the name): write its row and test, or say why it has none") unless defined $why && length $why;
		$pending{$name} = $why // '';
	}
	close $ph;
}

# An object made atomic by std::atomic_ref has no type that says so: its
# unit is named, and no row or pending line excuses it.
for my $name (sort keys %object) {
	my $o = $object{$name};
	next unless $o->{kind} eq 'atomic-ref';
	(my $unit = $o->{where}) =~ s/:\d+$//;
	fault("$unit: uses $name, which makes atomic an object whose type does not say so (out of this check's sight): declare the object std::atomic and give it its row");
}
# Every object has its row (or is pending one).
for my $name (sort keys %object) {
	my $o = $object{$name};
	next if $o->{kind} eq 'atomic-ref';
	next if $row_of{$name};
	if (exists $pending{$name}) { print STDERR "threads: no row: $o->{kind} `$name` ($o->{where}): $pending{$name}\n"; next; }
	fault("$o->{where}: the $o->{kind} `$name` has no row in the thread map of $map_file: name the threads that reach it and the tsan-labelled test that drives it");
}
for my $name (sort keys %pending) {
	fault("$pending_file: `$name` is not declared by the code: remove it") unless $object{$name};
	fault("$pending_file: `$name` has its row in $map_file now: remove it from the pending list") if $row_of{$name};
}

# Every row names objects of the code, its tests exist and are labelled
# tsan, and says "one thread" (in any words) only of thread-local objects.
for my $row (@rows) {
	my $at = "$map_file:$row->{line}";
	fault("$at: a row of objects names none") unless @{ $row->{names} };
	for my $name (@{ $row->{names} }) {
		fault("$at: `$name` is not declared by the product code (no lock, condition, atomic or thread-local object of that name): correct or remove it") unless $object{$name};
	}
	# "one thread", however it is put ("a single thread", "the main thread
	# only", "only the GUI thread", "the GUI thread alone", "solely on the
	# main thread", "no other thread").
	if ($row->{reach} =~ /\b(?:one|a single|single|only one) thread\b|\bthreads? (?:only|alone)\b|\b(?:only|solely|exclusively|just) (?:by |on |from |in )?(?:the|its|one|a) [\w'()-]+(?: [\w'()-]+){0,2} thread\b|\bno other thread\b/i) {
		for my $name (@{ $row->{names} }) {
			my $o = $object{$name} or next;
			next if $o->{kind} eq 'thread-local';
			fault("$at: the row says one thread reaches the $o->{kind} `$name`: a lock, condition or atomic is shared by what it is (a thread-local object is the only one a row may give one thread); name the threads and the test that drives it from two");
		}
	}
	my @named = $row->{under} =~ /`([^`]+)`/g;
	fault("$at: the row names no test (a tsan-labelled program or test, in backticks)") unless @named;
	for my $t (@named) {
		my @hits;
		if ($t =~ /\./) {
			my $re = quotemeta($t);
			$re =~ s/\\\*/.*/g;
			@hits = grep { /^$re$/ } keys %labels_of;
		} else {
			@hits = @{ $tests_of_program{$t} // [] };
		}
		if (!@hits) { fault("$at: the test `$t` does not exist (CTest of $build knows no such test or program)"); next; }
		my @bare = sort grep { !$labels_of{$_}{tsan} } @hits;
		fault("$at: the test `$t` is not labelled tsan (" . join(", ", @bare[0 .. ($#bare > 2 ? 2 : $#bare)]) . (@bare > 3 ? ", ..." : "") . "): scripts/tsan.sh does not run it") if @bare;
	}
}
print scalar(keys %object), " $faults\n";

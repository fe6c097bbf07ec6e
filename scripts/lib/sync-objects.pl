#!/usr/bin/env perl
# Lists the locks, conditions, atomics and thread-local objects that one
# object's debug information declares. Reads the output of `readelf
# --debug-dump=line` (its header) and of `readelf --debug-dump=info` of the
# object on stdin. An object is a class's member (or static member), a
# variable of a namespace or a function (static or not) or a thread-local
# variable of any type. Its type is followed through typedefs, qualifiers
# and arrays, into the standard library's holders of a value
# (std::optional, std::pair, std::tuple, std::variant of one) and into a
# class's bases (a class derived from a lock, publicly or not, is one). A lock is a
# std:: mutex of any kind, a once flag (std:: or pthread's: a lock taken
# once), pthread's mutex, read-write and spin locks, wxMutex,
# wxCriticalSection and GLib's mutexes; a condition is a std:: condition
# variable, a semaphore (std:: or POSIX), a latch or barrier (std:: or
# pthread's), pthread's condition, wxCondition or GLib's GCond; an
# atomic is a std::atomic<...>, std::atomic_flag or a C _Atomic. Its name is the qualified name without anonymous namespaces:
# Class::member, namespace::variable, Function::variable.
# Prints "kind|name|file|line" (kind: lock, condition, atomic,
# thread-local; file: the declaration's file as the compile named it), and
# "nodebug|" when the compile recorded no types (-g1). What it prints
# depends on the object alone: which of the files are the tree's own code
# is for the reader (scripts/lib/cached-syncs.pl).
#   { readelf -W --debug-dump=line OBJECT | sed '/Line Number Statements/q'
#     readelf -W --debug-dump=info OBJECT; } | sync-objects.pl
use strict;
use warnings;

# The file names of the line table's header (the decl_file numbers), then
# the entries: offset -> {tag, parent, attributes}. Input: the output of
# `readelf --debug-dump=info` after the header of `--debug-dump=line` (read
# up to its line statements; check-threads.sh gives both).
my (%dirs, %files, $table);
while (my $l = <STDIN>) {
	last if $l =~ /^Contents of the \.debug_info section/;
	if ($l =~ /^\s*The Directory Table/) { $table = "dir"; next; }
	if ($l =~ /^\s*The File Name Table/) { $table = "file"; next; }
	if ($l =~ /^\s*$/ || $l =~ /^\s*Line Number Statements/) { $table = ""; next; }
	next unless $table;
	if ($table eq "dir" && $l =~ /^\s*(\d+)\s+(?:\(\w+\)\s+)?(?:\(offset:[^)]*\):\s*)?(\S.*?)\s*$/) { $dirs{$1} = $2; }
	if ($table eq "file" && $l =~ /^\s*(\d+)\s+(?:\(\w+\)\s+)?(\d+)\s+(?:\(\w+\)\s+)?(?:\(offset:[^)]*\):\s*)?(\S.*?)\s*$/) {
		my ($n, $d, $name) = ($1, $2, $3);
		$files{$n} //= $name =~ m{^/} ? $name : ($dirs{$d} // ".") . "/$name";
	}
}
my (%die, @stack);
my $cur;
my $unread = qr/^DW_TAG_(?:formal_parameter|inlined_subroutine|template_type_param|template_value_param|GNU_template_parameter_pack|GNU_formal_parameter_pack|enumerator|imported_declaration|imported_module|unspecified_parameters|call_site|call_site_parameter|GNU_call_site|GNU_call_site_parameter|label|subrange_type)$/;
while (my $l = <STDIN>) {
	if ($l =~ /^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((DW_TAG_\w+)\))?/) {
		my ($depth, $off, $abbrev, $tag) = ($1, hex($2), $3, $4);
		pop @stack while @stack && $stack[-1][1] >= $depth;
		if ($abbrev == 0 || !defined $tag) { $cur = undef; next; }
		push @stack, [$off, $depth];
		# Most entries are of kinds that name, type and scope nothing read
		# here (a function's parameters, its inlined calls and their
		# variables, a template's parameters): kept out, their attributes
		# not read.
		if ($tag =~ $unread) { $cur = undef; next; }
		$cur = { tag => $tag, parent => (@stack > 1 ? $stack[-2][0] : undef) };
		$die{$off} = $cur;
		next;
	}
	next unless $cur && $l =~ /^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*?)\s*$/;
	my ($at, $v) = ($1, $2);
	$v =~ s/^\((?:\w+)\)\s*//;
	$v =~ s/^\((?:indirect (?:line )?string, |indexed string: 0x[0-9a-f]+, )?offset: 0x[0-9a-f]+\):\s*//;
	if ($at eq 'DW_AT_name') { $cur->{name} = $v; }
	elsif ($at =~ /^DW_AT_(type|specification|abstract_origin)$/) {
		my $link = $1;
		$cur->{$link} = hex($1) if $v =~ /<0x([0-9a-f]+)>/;
	}
	elsif ($at eq 'DW_AT_decl_file') { $cur->{file} = $files{$1} if $v =~ /^(\d+)/; }
	elsif ($at eq 'DW_AT_decl_line') { $cur->{line} = $1 if $v =~ /^(\d+)/; }
	elsif ($at eq 'DW_AT_location') { $cur->{tls} = 1 if $v =~ /DW_OP_(?:form_tls_address|GNU_push_tls_address)/; }
}
# -g1 records no type: an object built so declares nothing to this check.
print "nodebug|\n" unless grep { $_->{tag} eq 'DW_TAG_base_type' } values %die;

# The qualified name of an entry: its scopes' names, anonymous namespaces
# and blocks left out, a function by its declaration's scopes.
my %qual;
sub qualified {
	my ($off) = @_;
	return $qual{$off} if exists $qual{$off};
	my $d = $die{$off} or return '';
	for my $link (qw(specification abstract_origin)) {
		return $qual{$off} = qualified($d->{$link}) if defined $d->{$link} && !defined $d->{name};
	}
	my $scope = '';
	my $p = $d->{parent};
	# A function's definition outside its class: its declaration's scope.
	if (defined $d->{specification}) { $p = $die{$d->{specification}}{parent}; }
	while (defined $p && $die{$p} && $die{$p}{tag} eq 'DW_TAG_lexical_block') { $p = $die{$p}{parent}; }
	if (defined $p && $die{$p} && $die{$p}{tag} ne 'DW_TAG_compile_unit') { $scope = qualified($p); }
	my $name = $d->{name} // '';
	return $qual{$off} = $scope eq '' ? $name : $name eq '' ? $scope : "${scope}::$name";
}

# The kinds by the type's name (std:: names without their inline
# namespaces; a std::atomic's argument nested to any depth, as
# std::atomic<std::chrono::nanoseconds> is).
my $lock = qr/std::(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex|std::once_flag|pthread_(?:mutex|rwlock|spinlock)_t|pthread_once_t|wxMutex|wxCriticalSection|_?GMutex|_?GRecMutex|_?GRWLock|GOnce/;
my $condition = qr/std::condition_variable(?:_any)?|std::counting_semaphore<[^<>]*>|std::binary_semaphore|std::latch|std::barrier<[^<>]*(?:<[^<>]*>)?[^<>]*>|sem_t|pthread_cond_t|pthread_barrier_t|wxCondition|wxSemaphore|_?GCond/;
my $atomic = qr/std::atomic(<(?:[^<>]++|(?-1))*>)|std::atomic_flag/;

# The bases of each class (its DW_TAG_inheritance entries' types).
my %bases;
for my $d (values %die) {
	push @{ $bases{ $d->{parent} } }, $d->{type} if $d->{tag} eq 'DW_TAG_inheritance' && defined $d->{parent} && defined $d->{type};
}

# The kind of synchronisation a type is, following typedefs, qualifiers,
# arrays and the standard holders of a value, and a class's bases (a class
# derived from a lock is one); '' for none.
sub kind_of {
	my ($t, $depth) = @_;
	$depth //= 0;
	return '' if $depth > 20;
	for (my $n = 0; defined $t && $n < 20; $n++) {
		my $d = $die{$t} or return '';
		return 'atomic' if $d->{tag} eq 'DW_TAG_atomic_type';
		my $q = qualified($t);
		$q =~ s/\bstd::(?:_V2::|__cxx11::)/std::/g;
		# A std::array of them is an array.
		$q = $1 while $q =~ /^std::(?:__\w+::)?array<(.+), \d+\w*>$/;
		return 'lock' if $q =~ /^(?:$lock)$/;
		return 'condition' if $q =~ /^(?:$condition)$/;
		return 'atomic' if $q =~ /^(?:$atomic)$/;
		# A holder of one (or of several values, one of them one) holds it
		# in place, as a member would.
		if ($q =~ /^std::(?:optional|pair|tuple|variant)<(.*)>$/) {
			my $held = $1;
			return 'lock' if $held =~ /(?:^|[<, ])(?:$lock)(?=[,> ]|$)/;
			return 'condition' if $held =~ /(?:^|[<, ])(?:$condition)(?=[,> ]|$)/;
			return 'atomic' if $held =~ /(?:^|[<, ])(?:$atomic)(?=[,> ]|$)/;
			return '';
		}
		if ($d->{tag} =~ /^DW_TAG_(?:class|structure)_type$/) {
			for my $base (@{ $bases{$t} // [] }) {
				my $kind = kind_of($base, $depth + 1);
				return $kind if $kind ne '';
			}
			return '';
		}
		return '' unless $d->{tag} =~ /^DW_TAG_(?:typedef|const_type|volatile_type|array_type|restrict_type)$/;
		$t = $d->{type};
	}
	return '';
}

my %seen;
for my $off (sort { $a <=> $b } keys %die) {
	my $d = $die{$off};
	next unless $d->{tag} eq 'DW_TAG_member' || $d->{tag} eq 'DW_TAG_variable';
	next if defined $d->{abstract_origin};
	# A definition of a static member or of a variable declared before: its
	# name, type and place are the declaration's, its storage its own.
	my $decl = defined $d->{specification} ? $die{$d->{specification}} : $d;
	next unless $decl && defined $decl->{name} && defined $decl->{file};
	my $kind = $d->{tls} ? 'thread-local' : kind_of($decl->{type});
	next if $kind eq '';
	my $name = qualified($off);
	my $line = "$kind|$name|$decl->{file}|" . ($decl->{line} // 0);
	print "$line\n" unless $seen{$line}++;
}

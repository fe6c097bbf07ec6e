#!/usr/bin/env perl
# Places the calls of guarded symbols in objects: for each object (lines
# "object|source" on stdin, the object relative to BUILD), each reference
# of a guarded symbol (its undefined symbols, demangled, matched by
# GUARDED) is given to the function in whose source text the call is
# written, whatever the compiler inlined: the debug information's line
# record of the call (and, for a call written in a header outside the tree,
# the inlined-from records up to the first place in the tree) names the
# file and line, and the function is the one declared last before that
# line in that file whose body holds the line (a lambda, which the debug
# information declares nowhere, is part of the function it is written in;
# code in no function's body, such as the initializer of a variable of a
# namespace or a lambda there, is "(outside any function)"). A function
# of the tree is named by the namespaces and classes it is written in (as
# the debug information names them) and as its definition spells it, from
# its name to the end of its parameter list (whitespace made single
# spaces), so that an overload, or the same text in another namespace, is
# another function. A lookup by dlsym/dlvsym is a call of
# "dlsym" (or "dlvsym") by the function that calls it, whatever name it
# looks up, and also a call of each guarded name among the strings of the
# object's data ("dlsym(\"rename\")"). A system call instruction of the
# object's own (syscall, sysenter, int $0x80: inline assembly) is a call of
# "syscall". Prints
# "source|function|symbol|file:line|declared", the last the file:line where
# the function is declared (two functions of one source may be spelled
# alike: one in another namespace or class).
#   place-calls.pl BUILD GUARDED TREE [BUILT_FROM]
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use TreePath;
use File::Temp qw(tempdir);

# The calls' places are read from a copy of each object linked alone (its
# sections at addresses of their own, the relocations kept), by LLVM's
# symbolizer: GNU addr2line gives the sections of an object one address
# each, so a call in one of several instantiated templates or inline
# functions may be read in another's line table, and it names some headers
# by the source file that includes them.
my ($symbolizer) = grep { my $p = $_; grep { -x "$_/$p" } split /:/, $ENV{PATH} }
	("llvm-symbolizer", "llvm-symbolizer-14", "llvm-symbolizer-15", "llvm-symbolizer-16");
die "writers: no llvm-symbolizer (package llvm-14): the calls cannot be placed\n" unless $symbolizer;
my $scratch = tempdir("kv-place-XXXXXX", TMPDIR => 1, CLEANUP => 1);

my ($build, $guarded, $tree, $built_from) = @ARGV;
$built_from //= $tree;
my $re = qr/$guarded/;

# A path of the tree, relative; undef outside it (scripts/lib/TreePath.pm).
my $in_tree = TreePath::resolver($tree, $built_from);
sub in_tree { return $in_tree->(@_) }

my %source_text;
# The lines of a file of the tree.
sub source_lines {
	my ($rel) = @_;
	return $source_text{$rel} //= do {
		my @l;
		if (open(my $h, "<", "$tree/$rel")) { @l = <$h>; close $h; }
		\@l;
	};
}
# The definition at line:column of a file of the tree, from its name to the
# end of its parameter list (and a const after it).
sub spelled {
	my ($rel, $line, $col) = @_;
	my $lines = source_lines($rel);
	return undef unless $line >= 1 && $line <= @$lines;
	my $text = join("", @$lines[$line - 1 .. ($line + 40 > @$lines ? $#$lines : $line + 39)]);
	$text = substr($text, $col > 0 ? $col - 1 : 0);
	$text =~ s{//[^\n]*|/\*.*?\*/}{ }gs;
	$text =~ /\A([\w:~<>, ]*?(?:operator\s*[^\s(]+\s*)?)\(/ or return undef;
	my $name = $1;
	my $rest = substr($text, length($1));
	my ($depth, $end) = (0, -1);
	for my $i (0 .. length($rest) - 1) {
		my $c = substr($rest, $i, 1);
		$depth++ if $c eq "(";
		if ($c eq ")" && --$depth == 0) { $end = $i; last; }
	}
	return undef if $end < 0;
	my $sig = $name . substr($rest, 0, $end + 1);
	$sig .= " const" if substr($rest, $end + 1) =~ /\A\s*const\b/;
	$sig =~ s/\s+/ /g;
	$sig =~ s/\( /(/g;
	$sig =~ s/ \)/)/g;
	$sig =~ s/^ | $//g;
	return $sig;
}

# A spelled signature with the namespaces and classes it is written in
# that its text does not name ("Find(int a)" in an unnamed namespace of
# kvFM: "kvFM::(anonymous namespace)::Find(int a)"), so that a function of
# the same signature in another namespace is another function.
sub qualified {
	my ($sig, $scope) = @_;
	my @scope = @{ $scope // [] };
	return $sig unless @scope;
	my ($name) = $sig =~ /\A(.*?)(?:operator\s*[^\s(]+\s*)?\(/;
	my @named = grep { length } split /::/, $name // "";
	pop @named unless ($name // "") =~ /::\s*$/;
	# The part of the scope its text already names (a member defined
	# outside its class: "KCStPath::IsValid()") is not said twice.
	if (@named && @named <= @scope && join("::", @scope[$#scope - $#named .. $#scope]) eq join("::", @named)) {
		splice(@scope, @scope - @named);
	}
	return @scope ? join("::", @scope) . "::$sig" : $sig;
}

# The line of the brace that ends the body of the definition at line:column
# of a file of the tree (after its parameter list; a braced initializer of
# a member, followed by a comma or the body, is not the body); undef for a
# declaration without a body or a text not read so.
my %body_end;
sub body_end {
	my ($rel, $line, $col) = @_;
	my $key = "$rel:$line:$col";
	return $body_end{$key} if exists $body_end{$key};
	my $lines = source_lines($rel);
	return $body_end{$key} = undef unless $line >= 1 && $line <= @$lines;
	my $text = join("", @$lines[$line - 1 .. $#$lines]);
	$text = substr($text, $col > 0 ? $col - 1 : 0);
	# Comments, strings and characters blanked, their line breaks kept.
	$text =~ s{("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|(//[^\n]*|/\*.*?\*/)}{
		defined $1 ? '""' : ($2 =~ tr/\n//cdr) }gse;
	my $i = index($text, "(");
	return $body_end{$key} = undef if $i < 0;
	my ($depth, $n) = (0, length $text);
	for (; $i < $n; $i++) {
		my $c = substr($text, $i, 1);
		$depth++ if $c eq "(";
		last if $c eq ")" && --$depth == 0;
	}
	$depth = 0;
	for ($i++; $i < $n; $i++) {
		my $c = substr($text, $i, 1);
		if ($c eq "{") { $depth++; }
		elsif ($c eq "}") {
			next if --$depth > 0;
			next if substr($text, $i + 1, 200) =~ /\A\s*(?:[,{]|catch\b)/;
			return $body_end{$key} = $line + (substr($text, 0, $i) =~ tr/\n//);
		}
		elsif ($c eq ";" && $depth == 0) { last; }
	}
	return $body_end{$key} = undef;
}

sub demangle {
	my @names = @_;
	return () unless @names;
	open(my $f, "-|", "c++filt", @names) or die "writers: c++filt: $!\n";
	chomp(my @out = <$f>);
	close $f;
	return @out;
}

while (my $line = <STDIN>) {
	chomp $line;
	my ($obj, $src) = split /\|/, $line, 2;
	my $path = "$build/$obj";
	my (%hit, $lookup);
	open(my $nm, "-|", "nm", "-u", "-C", "--", $path) or die "writers: nm: $!\n";
	while (<$nm>) {
		next unless /^\s+[Uw]\s+(.+?)\s*$/;
		my $s = $1;
		$s =~ s/@.*$//;
		$hit{$s} = 1 if $s =~ $re;
		$lookup = 1 if $s =~ /^dlv?sym$/;
	}
	close $nm;
	# The names a lookup by dlsym may take: the strings of the object's data.
	my @looked_up;
	if ($lookup) {
		my @sections;
		open(my $rs, "-|", "readelf", "-W", "-S", "--", $path) or die;
		while (<$rs>) { push @sections, $1 if /^\s*\[\s*\d+\]\s+(\.(?:rodata|data)\S*)\s/; }
		close $rs;
		my %strings;
		for my $sec (@sections) {
			open(my $rp, "-|", "readelf", "-W", "-p", $sec, "--", $path) or die;
			while (<$rp>) { $strings{$1} = 1 if /^\s*\[\s*[0-9a-f]+\]\s\s(\S+)$/; }
			close $rp;
		}
		# A C name as it stands, a C++ one demangled.
		my @names = grep { /^[A-Za-z_][\w.@]*$/ } sort keys %strings;
		my @mangled = grep { /^_Z/ } @names;
		my %plain;
		@plain{@mangled} = demangle(@mangled);
		for my $name (@names) {
			push @looked_up, $name if ($plain{$name} // $name) =~ $re;
		}
		$hit{$_} = 1 for ("dlsym", "dlvsym");
	}
	# A system call made by an instruction of the object's own (inline
	# assembly) names no symbol: each such instruction is a call of
	# "syscall", placed as the calls are.
	my $instruction = qr/^\s*([0-9a-f]+):\s+(?:syscall|sysenter|int\s+\$0x80)\s*$/;
	my $traps = sub {
		my ($file) = @_;
		my (%found, $sec);
		open(my $dis, "-|", "objdump", "-d", "--no-show-raw-insn", "--", $file) or die "writers: objdump: $!\n";
		while (<$dis>) {
			if (/^Disassembly of section (\S+):/) { $sec = $1; next; }
			push @{ $found{$sec} }, [ hex($1), "syscall" ] if defined $sec && /$instruction/;
		}
		close $dis;
		return \%found;
	};
	my $trapping = %{ $traps->($path) } ? 1 : 0;
	next unless %hit || $trapping;
	# The object linked alone: what it does not define left undefined.
	my $linked = "$scratch/linked";
	unlink $linked;
	if (system("ld", "-q", "--unresolved-symbols=ignore-all", "--defsym=__dso_handle=0", "-e", "0",
			"-o", $linked, $path) != 0) {
		print "$src|(the object could not be linked alone to place its calls)|" . join(" ", sort keys %hit) . "|\n";
		next;
	}
	# Each reference: its section and address.
	my (%at, $section);
	open(my $od, "-|", "readelf", "-W", "-r", "-C", "--", $linked) or die "writers: readelf: $!\n";
	while (<$od>) {
		if (/^Relocation section '\.rela(\S+)'/) { $section = $1; next; }
		next unless defined $section;
		next unless /^([0-9a-f]+)\s+[0-9a-f]+\s+R_X86_64_\w+\s+[0-9a-f]+\s+(.+?)(?:\s+[-+]\s+[0-9a-f]+)?$/;
		my ($offset, $s) = ($1, $2);
		$s =~ s/@.*$//;
		next unless $hit{$s};
		next if $section =~ /^\.(?:debug|eh_frame|rela)/;
		push @{$at{$section}}, [ hex($offset), $s ];
	}
	close $od;
	if ($trapping) {
		my $found = $traps->($linked);
		push @{ $at{$_} }, @{ $found->{$_} } for keys %$found;
	}
	# The functions the debug information declares, by file and line.
	my (%dirs, %files, @decls);
	open(my $dl, "-|", "sh", "-c", 'exec readelf -W --debug-dump=line -- "$1" 2>/dev/null', "readelf", $path) or die;
	my $table = "";
	while (<$dl>) {
		if (/^\s*The Directory Table/) { $table = "dir"; next; }
		if (/^\s*The File Name Table/) { $table = "file"; next; }
		if (/^\s*$/ || /^\s*Line Number Statements/) { last if $table eq "file" && %files; $table = ""; next; }
		if ($table eq "dir" && /^\s*(\d+)\s+(?:\(\w+\)\s+)?(?:\(offset:[^)]*\):\s*)?(\S.*?)\s*$/) { $dirs{$1} = $2; }
		if ($table eq "file" && /^\s*(\d+)\s+(?:\(\w+\)\s+)?(\d+)\s+(?:\(\w+\)\s+)?(?:\(offset:[^)]*\):\s*)?(\S.*?)\s*$/) {
			my ($n, $d, $name) = ($1, $2, $3);
			$files{$n} = $name =~ m{^/} ? $name : ($dirs{$d} // ".") . "/$name";
		}
	}
	close $dl;
	my $has_info = 0;
	# (Its warnings left out: readelf applies no thread-local variable's
	# relocation, which names no function.)
	open(my $di, "-|", "sh", "-c", 'exec readelf -W --debug-dump=info -- "$1" 2>/dev/null', "readelf", $path) or die;
	# The scopes (namespaces, classes) each entry is written in, by depth.
	my ($cur, $scope, %sub, @scopes);
	while (<$di>) {
		if (/^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)/) {
			my ($depth, $off, $tag) = ($1, hex($2), $3);
			$has_info = 1;
			$#scopes = $depth - 1;
			$scope = undef;
			if ($tag =~ /^DW_TAG_(?:namespace|class_type|structure_type|union_type)$/) {
				$scope = { name => $tag eq "DW_TAG_namespace" ? "(anonymous namespace)" : undef };
				$scopes[$depth] = $scope;
			}
			$cur = $tag eq "DW_TAG_subprogram" ? { off => $off } : undef;
			if ($cur) {
				$cur->{scope} = [ grep { defined } map { defined $_ ? $_->{name} : undef } @scopes[0 .. $depth - 1] ];
				push @decls, $cur;
				$sub{$cur->{off}} = $cur;
			}
			next;
		}
		next unless $cur || $scope;
		next unless /^\s*<[0-9a-f]+>\s+DW_AT_(\w+)\s*:\s*(.*?)\s*$/;
		my ($at, $v) = ($1, $2);
		$v =~ s/^\((?:\w+)\)\s*//;
		$v =~ s/^\((?:indirect (?:line )?string, )?offset: (?:0x)?[0-9a-f]+\):\s*//;
		if ($scope) { $scope->{name} = $v if $at eq "name"; next; }
		if ($at eq "name") { $cur->{name} = $v; }
		elsif ($at eq "linkage_name") { $cur->{linkage} = $v; }
		elsif ($at eq "decl_file" && $v =~ /^(\d+)/) { $cur->{file} = $files{$1}; }
		elsif ($at eq "decl_line" && $v =~ /^(\d+)/) { $cur->{line} = $1; }
		elsif ($at eq "decl_column" && $v =~ /^(\d+)/) { $cur->{col} = $1; }
		elsif ($at eq "declaration") { $cur->{declaration} = 1; }
		elsif ($at eq "specification" && $v =~ /<0x([0-9a-f]+)>/) { $cur->{spec} = hex($1); }
	}
	close $di;
	# A definition of a function the debug information declared before (a
	# class's member, with -g): what it does not say again is its
	# declaration's, the place included when it is written there (a member
	# defined in its class).
	for my $d (@decls) {
		next if $d->{declaration} || !defined $d->{spec};
		my $s = $sub{$d->{spec}} or next;
		if (!defined $d->{file} && !defined $d->{line}) {
			$d->{file} = $s->{file};
			$d->{line} = $s->{line};
			$d->{col} //= $s->{col};
		}
		$d->{$_} //= $s->{$_} for qw(file name linkage);
		# Written in its class, wherever it is defined.
		$d->{scope} = $s->{scope};
	}
	# A lambda (with -g, its closure's operator() is declared where the
	# lambda is written) is part of the function it is written in.
	for my $d (@decls) {
		next unless ($d->{name} // "") eq "operator()" && defined $d->{file} && defined $d->{line};
		my $rel = in_tree($d->{file}) // next;
		my $text = source_lines($rel);
		next unless $d->{line} >= 1 && $d->{line} <= @$text;
		my $from = substr($text->[$d->{line} - 1], ($d->{col} // 1) - 1);
		$d->{declaration} = 1 if $from =~ /\A\s*\[/;
	}
	if (!$has_info) {
		print "$src|(no debug information: build the tree with -g)|" . join(" ", sort keys %hit) . "|\n";
		next;
	}
	my %by_file;
	for my $d (@decls) {
		next unless defined $d->{file} && defined $d->{line} && !$d->{declaration};
		push @{$by_file{in_tree($d->{file}) // $d->{file}}}, $d;
	}
	# The function declared last before a line of a file whose body holds
	# the line (in a file of the tree: code after a function's body, at
	# namespace scope, is no function's), and where it is declared.
	my $function_at = sub {
		my ($file, $line) = @_;
		my $rel = in_tree($file);
		my @before = sort { $b->{line} <=> $a->{line} || ($b->{col} // 0) <=> ($a->{col} // 0) }
			grep { $_->{line} <= $line } @{$by_file{$rel // $file} // []};
		my $best;
		for my $d (@before) {
			my $end = defined $rel ? body_end($rel, $d->{line}, $d->{col} // 1) : undef;
			next if defined $end && $end < $line;
			$best = $d;
			last;
		}
		return (@before ? "(outside any function)" : undef, "") unless $best;
		my $declared = (in_tree($best->{file}) // $best->{file}) . ":$best->{line}";
		if (defined $rel) {
			my $sig = spelled($rel, $best->{line}, $best->{col} // 1);
			return (qualified($sig, $best->{scope}), $declared) if defined $sig;
		}
		return ((demangle($best->{linkage}))[0], $declared) if $best->{linkage};
		return ($best->{name}, $declared);
	};
	my %seen;
	for my $sec (sort keys %at) {
		my @refs = @{$at{$sec}};
		if ($sec !~ /^\.text/) {
			for (@refs) { my $k = "(data)|$_->[1]"; print "$src|(data)|" . name_of($_->[1], \@looked_up) . "|\n" unless $seen{$k}++; }
			next;
		}
		open(my $a2l, "-|", $symbolizer, "--obj=$linked", "--output-style=GNU", "-a", "-i",
			"--functions=none", map { sprintf("0x%x", $_->[0]) } @refs) or die "writers: $symbolizer: $!\n";
		my (@chains, $chain);
		while (<$a2l>) {
			chomp;
			if (/^0x[0-9a-f]+$/) { $chain = []; push @chains, $chain; next; }
			s/ \(discriminator \d+\)$//;
			push @$chain, $_ if $chain;
		}
		close $a2l;
		for my $i (0 .. $#refs) {
			my @where = grep { !/^\?\?:/ } @{$chains[$i] // []};
			my ($place) = grep { my ($f) = /^(.*):\d+$/; defined $f && defined in_tree($f) } @where;
			$place //= $where[-1];
			my $func = "(unknown)";
			my ($shown, $declared) = ("", "");
			if (defined $place && $place =~ /^(.*):(\d+)$/) {
				my ($file, $l) = ($1, $2);
				($func, $declared) = $function_at->($file, $l);
				$func //= "(unknown)";
				my $rel = in_tree($file);
				$shown = (defined $rel ? $rel : $file) . ":$l";
			}
			my $sym = name_of($refs[$i][1], \@looked_up);
			for my $s (split /\n/, $sym) {
				print "$src|$func|$s|$shown|$declared\n" unless $seen{"$func|$s|$shown"}++;
			}
		}
	}
}

# One name for a call and its 64-bit, fortified and versioned names; a
# lookup by dlsym is itself, and names each guarded name the object holds.
sub name_of {
	my ($s, $looked_up) = @_;
	if ($s =~ /^dlv?sym$/) {
		return join("\n", $s, map { "$s(\"$_\")" } @$looked_up);
	}
	(my $c = $s) =~ s/^__x?(\w+?)(?:_2)?$/$1/;
	$c =~ s/64$//;
	return $c;
}

#!/usr/bin/env perl
# Names each way out of a googletest case's body (TEST, TEST_F, TEST_P,
# GTEST_TEST, GTEST_TEST_F, TYPED_TEST, TYPED_TEST_P, or a macro of the
# given files whose text is one of them) that comes before the case's first
# assertion: a `return` (bare, or of a void expression), a `goto` past that
# assertion, or a macro of the given files whose text returns (or names
# such a macro) outside a lambda it holds. Such a way out,
# on whatever condition (not root, no namespace, no display), ends the case
# as passed without a check and without a word, where GTEST_SKIP() would say
# so. SUCCEED() checks nothing and is no assertion. Returns of lambdas and
# local classes in the body are theirs, not the case's. Prints
# "file:line: Suite.Case".
#   bare-returns.pl FILE...
use strict;
use warnings;

my $assertion = qr/\b(?:EXPECT_\w+|ASSERT_\w+|FAIL|ADD_FAILURE\w*|GTEST_SKIP|GTEST_FAIL)\s*\(/;
my %texts;
for my $file (@ARGV) {
	open(my $h, "<", $file) or next;
	local $/;
	my $t = <$h>;
	close $h;
	# Comments, strings and characters blanked (their line breaks kept).
	$t =~ s{("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|(//[^\n]*|/\*.*?\*/)}{
		defined $1 ? '""' : ($2 =~ tr/\n//cdr) }gse;
	# Raw strings, rare in tests, are left to the compiler.
	$texts{$file} = $t;
}
# The macros of these files (continued lines included): those whose text
# returns, or names such a macro, leave; those whose text is a case's
# head (a TEST of the tests' own name) open a case.
my (%bodies, %leaving, %heads);
for my $t (values %texts) {
	while ($t =~ /^[ \t]*#[ \t]*define[ \t]+(\w+)((?:[^\n]*\\\n)*[^\n]*)/mg) {
		push @{ $bodies{$1} }, $2;
	}
}
my $case_head = qr/TEST|TEST_F|TEST_P|GTEST_TEST|GTEST_TEST_F|TYPED_TEST|TYPED_TEST_P/;
for (my $more = 1; $more;) {
	$more = 0;
	my $out = join("|", "return", "goto", map { quotemeta } sort keys %leaving);
	my $head = join("|", $case_head, map { quotemeta } sort keys %heads);
	for my $macro (sort keys %bodies) {
		for my $body (@{ $bodies{$macro} }) {
			if (!$leaving{$macro} && leaves($body, qr/(?:$out)\b/)) { $leaving{$macro} = 1; $more = 1; }
			if (!$heads{$macro} && $body =~ /\A(?:\([^()]*\))?\s*(?:$head)\s*\(/) { $heads{$macro} = 1; $more = 1; }
		}
	}
}
my $leaving = %leaving ? join("|", map { quotemeta } sort keys %leaving) : "(?!)";
my $way_out = qr/(?:return|goto|$leaving)\b/;
my $heads = join("|", $case_head, map { quotemeta } sort keys %heads);
for my $file (@ARGV) {
	my $t = $texts{$file};
	next unless defined $t;
	while ($t =~ /\b($heads)\s*\(([^()]*)\)\s*\{/g) {
		my @names = grep { length } map { s/^\s+|\s+$//gr } split /,/, $2;
		my $start = pos($t);
		scan_body($file, \$t, $start, join(".", @names));
		pos($t) = $start;
	}
}

sub line_of { my ($tr, $at) = @_; return 1 + (substr($$tr, 0, $at) =~ tr/\n//); }

# Walks a case's body from just after its '{'. A brace opened by a
# statement (if, else, for, while, do, switch, try, catch, or a plain
# block) keeps the case's own code; any other (a lambda, a class, an
# initializer) holds code that is not the case's until it closes.
sub scan_body {
	my ($file, $tr, $i, $name) = @_;
	my @stack = ("case");
	my $foreign = 0;
	my $n = length($$tr);
	while ($i < $n && @stack) {
		my $rest = substr($$tr, $i, 200);
		if (!$foreign && $rest =~ /\A$assertion/) { return; }
		if (!$foreign && $rest =~ /\A$way_out/ && ($i == 0 || substr($$tr, $i - 1, 1) !~ /\w/) &&
			!jumps_within($tr, $i)) {
			print "$file:" . line_of($tr, $i) . ": $name\n";
			return;
		}
		my $c = substr($$tr, $i, 1);
		if ($c eq "{") {
			my $before = substr($$tr, $i > 400 ? $i - 400 : 0, $i > 400 ? 400 : $i);
			my $kind = statement_brace($before) ? "statement" : "other";
			push @stack, $kind;
			$foreign++ if $kind eq "other";
		} elsif ($c eq "}") {
			my $kind = pop @stack;
			$foreign-- if defined $kind && $kind eq "other";
		}
		$i++;
	}
}

# Whether the `goto` at a place jumps to a label of the case that comes
# before the case's next assertion (as out of nested loops): no way out.
sub jumps_within {
	my ($tr, $i) = @_;
	my $rest = substr($$tr, $i);
	$rest =~ /\Agoto\s+(\w+)\s*;/ or return 0;
	my $label = $1;
	$rest =~ /(?<![\w:])\Q$label\E\s*:(?!:)/ or return 0;
	my $at = $-[0];
	return 1 unless $rest =~ /$assertion/;
	return $at < $-[0];
}

# Whether a macro's text leaves by OUT (a return, a goto or a leaving
# macro) in its own code, not in a lambda or a class it holds.
sub leaves {
	my ($body, $out) = @_;
	my @stack;
	my $foreign = 0;
	for (my $i = 0; $i < length $body; $i++) {
		return 1 if !$foreign && substr($body, $i, 200) =~ /\A$out/ &&
			($i == 0 || substr($body, $i - 1, 1) !~ /\w/);
		my $c = substr($body, $i, 1);
		if ($c eq "{") {
			my $kind = statement_brace(substr($body, 0, $i)) ? "statement" : "other";
			push @stack, $kind;
			$foreign++ if $kind eq "other";
		} elsif ($c eq "}") {
			my $kind = pop @stack;
			$foreign-- if defined $kind && $kind eq "other";
		}
	}
	return 0;
}

# Whether the text before a '{' ends as a statement that opens a block.
sub statement_brace {
	my ($before) = @_;
	# (After an attribute, [[unlikely]], or a label, `default:`, the
	# statement's own block.)
	return 1 if $before =~ /(?:\belse|\bdo|\btry|[;{}]|\]\]|(?<!:):)\s*\z/;
	return 0 unless $before =~ /\)\s*\z/;
	# The parenthesis closed before the brace: what stands before its '('.
	my ($depth, $j) = (0, length($before) - 1);
	$j-- while $j >= 0 && substr($before, $j, 1) ne ")";
	for (; $j >= 0; $j--) {
		my $c = substr($before, $j, 1);
		$depth++ if $c eq ")";
		if ($c eq "(" && --$depth == 0) { last; }
	}
	return 0 if $j < 0;
	return substr($before, 0, $j) =~ /\b(?:if|for|while|switch|catch|constexpr)\s*\z/ ? 1 : 0;
}

#!/usr/bin/env perl
# Names each way out of a googletest case's body (TEST, TEST_F, TEST_P,
# GTEST_TEST, GTEST_TEST_F, TYPED_TEST, TYPED_TEST_P) that comes before the
# case's first assertion: a `return` (bare, or of a void expression), a
# `goto`, or a macro of the given files whose text returns. Such a way out,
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
# The macros of these files whose text returns (continued lines included).
my @leaving;
for my $t (values %texts) {
	while ($t =~ /^[ \t]*#[ \t]*define[ \t]+(\w+)((?:[^\n]*\\\n)*[^\n]*)/mg) {
		my ($macro, $body) = ($1, $2);
		push @leaving, $macro if $body =~ /\b(?:return|goto)\b/;
	}
}
my $leaving = @leaving ? join("|", map { quotemeta } @leaving) : "(?!)";
my $way_out = qr/(?:return|goto|$leaving)\b/;
for my $file (@ARGV) {
	my $t = $texts{$file};
	next unless defined $t;
	while ($t =~ /\b(TEST|TEST_F|TEST_P|GTEST_TEST|GTEST_TEST_F|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)\s*\{/g) {
		my ($suite, $case) = ($2, $3);
		my $start = pos($t);
		scan_body($file, \$t, $start, "$suite.$case");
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
		if (!$foreign && $rest =~ /\A$way_out/ && ($i == 0 || substr($$tr, $i - 1, 1) !~ /\w/)) {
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

# Whether the text before a '{' ends as a statement that opens a block.
sub statement_brace {
	my ($before) = @_;
	return 1 if $before =~ /(?:\belse|\bdo|\btry|[;{}])\s*\z/;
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

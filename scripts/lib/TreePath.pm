# The path of a file of the source tree, relative to it, as the debug
# information names it; undef outside the tree. The debug information names
# the files as their compile saw them: a cached object (ccache) may come
# from a compile of another copy of the tree, so a path whose end is a file
# of this tree (from one of its top folders on) is that file.
package TreePath;
use strict;
use warnings;

# A function from a path to its tree-relative path (or undef), for the tree
# `tree` built from `built_from` (another name of it, or undef).
sub resolver {
	my ($tree, $built_from) = @_;
	my @roots = map { my $r = $_; $r =~ s{/+$}{}; $r } grep { defined && length } ($tree, $built_from);
	my %known;
	return sub {
		my ($path) = @_;
		return $known{$path} if exists $known{$path};
		my $p = $path;
		1 while $p =~ s{/\./}{/};
		1 while $p =~ s{/[^/]+/\.\./}{/};
		my $rel;
		for my $r (@roots) { if (index($p, "$r/") == 0) { $rel = substr($p, length($r) + 1); last; } }
		if (!defined $rel) {
			my @parts = grep { length } split m{/}, $p;
			for my $i (0 .. $#parts - 1) {
				my $tail = join("/", @parts[$i .. $#parts]);
				if (-d "$tree/$parts[$i]" && -f "$tree/$tail") { $rel = $tail; last; }
			}
		}
		return $known{$path} = $rel;
	};
}

1;

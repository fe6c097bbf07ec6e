# What a check reads out of each object of a build tree, kept in a folder
# of that tree by the object's content: a result is read again only for an
# object built again (or when what reads it changed: the salt). A result is
# written beside its place under a name of this process's own and renamed
# into place once whole, so that runs at once on the same tree never see
# half of one; a result no object of the run has is removed at its end.
package ObjectCache;
use strict;
use warnings;
use Digest::SHA ();

# The sha256 of files under DIR, by their names (one process for them all).
sub hashes {
	my ($dir, @files) = @_;
	my %sum;
	return \%sum unless @files;
	my $pid = open(my $out, "-|") // die "cache: fork: $!\n";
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

# A short digest of what reads the objects: the texts of FILES (the
# readers' code) and further STRINGS (their arguments, the tools' versions).
sub salt {
	my ($files, @strings) = @_;
	my $text = "";
	for my $file (@$files) {
		open(my $h, "<", $file) or die "cache: $file: $!\n";
		local $/;
		$text .= <$h>;
		close $h;
	}
	return substr(Digest::SHA::sha256_hex(join("\n", $text, @strings)), 0, 16);
}

# The kept result of KEY (its lines), or undef.
sub fetch {
	my ($cache, $key) = @_;
	open(my $h, "<", "$cache/$key") or return undef;
	my @lines = <$h>;
	close $h;
	return \@lines;
}

my $written = 0;
# Keeps LINES as the result of KEY: whole, or not at all.
sub keep {
	my ($cache, $key, $lines) = @_;
	my $part = "$cache/.part.$$." . $written++;
	my $ok = open(my $h, ">", $part);
	$ok &&= print $h @$lines;
	$ok = close($h) && $ok if $h;
	if (!$ok || !rename($part, "$cache/$key")) { unlink $part; }
}

# Runs PRODUCE(entry) for each of ENTRIES in a child process of its own,
# JOBS at a time, its standard output the entry's result. Returns the
# results (entry -> lines) and the entries whose child failed (entry -> 1).
sub run_all {
	my ($cache, $jobs, $entries, $produce) = @_;
	my (%result, %failed, %running);
	my @pending = @$entries;
	my $n = 0;
	while (@pending || %running) {
		while (@pending && keys(%running) < $jobs) {
			my $entry = shift @pending;
			my $out = "$cache/.running.$$." . $n++;
			my $pid = fork() // die "cache: fork: $!\n";
			if (!$pid) {
				open(STDOUT, ">", $out) or exit 1;
				my $ok = eval { $produce->($entry) };
				close STDOUT or exit 1;
				exit($ok ? 0 : 1);
			}
			$running{$pid} = [ $entry, $out ];
		}
		my $pid = wait();
		last if $pid < 0;
		my $job = delete $running{$pid} or next;
		my ($entry, $out) = @$job;
		if ($?) {
			$failed{$entry} = 1;
		} elsif (open(my $h, "<", $out)) {
			$result{$entry} = [<$h>];
			close $h;
		} else {
			$failed{$entry} = 1;
		}
		unlink $out;
	}
	return (\%result, \%failed);
}

# Removes the kept results whose keys are not among LIVE (a hash), and the
# parts left by runs that ended before renaming them (their process gone).
sub prune {
	my ($cache, $live) = @_;
	opendir(my $d, $cache) or return;
	for my $f (readdir $d) {
		if ($f =~ /^\.(?:part|running)\.(\d+)\./) {
			unlink "$cache/$f" if $1 != $$ && !kill(0, $1) && $!{ESRCH};
			next;
		}
		next if $f =~ /^\./ || $live->{$f};
		unlink "$cache/$f";
	}
	closedir $d;
}

1;
